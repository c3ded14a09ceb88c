package com.brisquane.security.pelix;

import com.brisquane.security.pelix.blocks.BlockWriter;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.PrivateKey;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.Base64;

/**
 * Signature blocks for the tests, made by {@link BlockWriter} with the JDK's
 * own RSA signer and the signer key of the test PKI, independently of the
 * native code under test.
 */
final class TestBlocks {

    private TestBlocks() {
    }

    static Path pki(String name) {
        String dir = System.getProperty("pelix.pki.dir");
        if (dir == null) {
            throw new IllegalStateException("system property pelix.pki.dir is not set");
        }
        return Paths.get(dir, name);
    }

    static byte[] signerCertificate() throws IOException {
        return Files.readAllBytes(pki("signer.cert.der"));
    }

    static PrivateKey signerKey() throws IOException, GeneralSecurityException {
        String pem = Files.readString(pki("signer.key.pem"));
        String body = pem.replaceAll("-----(BEGIN|END) PRIVATE KEY-----", "").replaceAll("\\s", "");
        return KeyFactory.getInstance("RSA")
                .generatePrivate(new PKCS8EncodedKeySpec(Base64.getDecoder().decode(body)));
    }

    /** The block for {@code content}, from the one Java block writer. */
    static byte[] sign(byte[] content, byte[] certificate, PrivateKey key)
            throws GeneralSecurityException {
        return BlockWriter.sign(content, certificate, key);
    }

    static byte[] sign(byte[] content) throws IOException, GeneralSecurityException {
        return sign(content, signerCertificate(), signerKey());
    }

    /** Content of the given length with a fixed, non-repeating-looking pattern. */
    static byte[] content(int length) {
        byte[] bytes = new byte[length];
        int x = 0x2545F491;
        for (int i = 0; i < length; i++) {
            x ^= x << 13;
            x ^= x >>> 17;
            x ^= x << 5;
            bytes[i] = (byte) x;
        }
        return bytes;
    }

    static byte[] flipped(byte[] bytes, int index) {
        byte[] copy = bytes.clone();
        copy[index] ^= 0x01;
        return copy;
    }

    /** Offset of the last byte of the certificate (inside its signature value). */
    static int lastCertificateByte(byte[] block) {
        return 4 + BlockWriter.be16(block, 2) - 1;
    }
}
