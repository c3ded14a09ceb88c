package com.brisquane.security.pelix.blocks;

import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.security.PrivateKey;
import java.security.Signature;

/**
 * The one Java writer of SignatureBlocks, for the tests and the benchmarks:
 * the layout the library reads, signed with the JDK's own RSA signer,
 * independently of the native code. Not part of the Java API.
 *
 * <pre>
 *   version (2 bytes, 1)  L (2)  certificate area: L bytes, one entry of
 *   2-byte length + DER  algorithm (1 byte, 1)  signatureLength S (2)
 *   signature (S bytes)
 * </pre>
 */
public final class BlockWriter {

    private BlockWriter() {
    }

    /**
     * The block for {@code content}: version 1, one certificate entry, algorithm
     * 1, and the SHA1withRSA signature of blockDigest (SHA-1 of the first L + 5
     * bytes) followed by the content digest.
     *
     * @param content the content the block is for
     * @param certificate the signer's certificate, DER
     * @param key the signer's private key
     * @return the block
     * @throws GeneralSecurityException when the JDK cannot sign
     */
    public static byte[] sign(byte[] content, byte[] certificate, PrivateKey key)
            throws GeneralSecurityException {
        int areaLength = 2 + certificate.length;
        byte[] header = new byte[areaLength + 5];
        putBe16(header, 0, 1);
        putBe16(header, 2, areaLength);
        putBe16(header, 4, certificate.length);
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
        putBe16(block, header.length, signature.length);
        System.arraycopy(signature, 0, block, header.length + 2, signature.length);
        return block;
    }

    /** The big-endian 16-bit value at {@code offset}. */
    public static int be16(byte[] bytes, int offset) {
        return (bytes[offset] & 0xff) << 8 | (bytes[offset + 1] & 0xff);
    }

    private static void putBe16(byte[] bytes, int offset, int value) {
        bytes[offset] = (byte) (value >> 8);
        bytes[offset + 1] = (byte) value;
    }
}
