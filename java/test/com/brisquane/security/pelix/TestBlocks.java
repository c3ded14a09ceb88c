package com.brisquane.security.pelix;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.MessageDigest;
import java.security.PrivateKey;
import java.security.Signature;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.Base64;

/**
 * Signature blocks for the tests, made with the JDK's own RSA signer and the
 * signer key of the test PKI, independently of the native code under test.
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

    /**
     * The block for {@code content}: version 1, one certificate entry, algorithm
     * 1, and the SHA1withRSA signature of blockDigest followed by the content digest.
     */
    static byte[] sign(byte[] content, byte[] certificate, PrivateKey key)
            throws GeneralSecurityException {
        int areaLength = 2 + certificate.length;
        byte[] header = new byte[areaLength + 5];
        header[0] = 0;
        header[1] = 1;
        header[2] = (byte) (areaLength >> 8);
        header[3] = (byte) areaLength;
        header[4] = (byte) (certificate.length >> 8);
        header[5] = (byte) certificate.length;
        System.arraycopy(certificate, 0, header, 6, certificate.length);
        header[areaLength + 4] = 1;

        MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
        byte[] blockDigest = sha1.digest(header);
        byte[] contentDigest = sha1.digest(content);
        Signature signer = Signature.getInstance("SHA1withRSA");
        signer.initSign(key);
        signer.update(blockDigest);
        signer.update(contentDigest);
        byte[] signature = signer.sign();

        byte[] block = new byte[header.length + 2 + signature.length];
        System.arraycopy(header, 0, block, 0, header.length);
        block[header.length] = (byte) (signature.length >> 8);
        block[header.length + 1] = (byte) signature.length;
        System.arraycopy(signature, 0, block, header.length + 2, signature.length);
        return block;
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
        int areaLength = ((block[2] & 0xff) << 8) | (block[3] & 0xff);
        return 4 + areaLength - 1;
    }
}
