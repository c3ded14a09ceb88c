package com.brisquane.security.pelix;

/**
 * The outcome of one verification: the library's result code, whether the
 * content is authentic, and a one-line reason.
 *
 * <p>Code 0 means authentic. Positive codes are the library's verdict and
 * name the first check that failed; negative codes mean the Java bridge could
 * not run the verification at all. Instances are immutable and compare equal
 * by code.
 *
 * <table>
 * <caption>The library's result codes and their reasons</caption>
 * <tr><th>code</th><th>constant</th><th>{@link #reason()}</th></tr>
 * <tr><td>0</td><td>{@link #OK}</td><td>authentic: the certificate and the signature check out</td></tr>
 * <tr><td>1</td><td>{@link #BAD_ARGUMENT}</td><td>the signature block or the content digest is empty</td></tr>
 * <tr><td>2</td><td>{@link #NOT_INITIALISED}</td><td>the library is not initialised</td></tr>
 * <tr><td>3</td><td>{@link #NO_MEMORY}</td><td>the library ran out of working memory</td></tr>
 * <tr><td>4</td><td>{@link #BAD_VERSION}</td><td>the signature block's version is not 1</td></tr>
 * <tr><td>5</td><td>{@link #BAD_ALGORITHM}</td><td>the signature block's algorithm is not 1 (RSA PKCS #1 v1.5, SHA-1)</td></tr>
 * <tr><td>6</td><td>{@link #BAD_CERTIFICATE_AREA}</td><td>the certificate area cannot be read (one X.509 certificate expected)</td></tr>
 * <tr><td>7</td><td>{@link #CERTIFICATE_REJECTED}</td><td>the live root key refuses the certificate, or the root key id differs</td></tr>
 * <tr><td>8</td><td>{@link #BLOCK_HASH_INIT}</td><td>no hash context could be opened for the block digest</td></tr>
 * <tr><td>9</td><td>{@link #BLOCK_HASH_UPDATE}</td><td>the block digest could not be fed</td></tr>
 * <tr><td>10</td><td>{@link #BLOCK_HASH_FINAL}</td><td>the block digest could not be taken</td></tr>
 * <tr><td>11</td><td>{@link #SIGNED_HASH_INIT}</td><td>no hash context could be opened for the signed digest</td></tr>
 * <tr><td>12</td><td>{@link #SIGNED_HASH_UPDATE}</td><td>the signed digest could not be fed</td></tr>
 * <tr><td>13</td><td>{@link #SIGNED_HASH_FINAL}</td><td>the signed digest could not be taken</td></tr>
 * <tr><td>14</td><td>{@link #BAD_SIGNATURE}</td><td>the signature does not match this content and signature block</td></tr>
 * <tr><td>15</td><td>{@link #SHORT_BLOCK}</td><td>the signature block is shorter than the header it announces</td></tr>
 * </table>
 *
 * <p>The bridge's own codes: -1 the signature block could not be handed to
 * the native side, -2 the content digest could not be taken from the hash
 * context, -3 no memory for the content digest on the native side.
 */
public final class VerificationResult {

    /** 0: authentic: the certificate and the signature check out. */
    public static final int OK = 0;
    /** 1: the signature block or the content digest is empty. */
    public static final int BAD_ARGUMENT = 1;
    /** 2: the library is not initialised. */
    public static final int NOT_INITIALISED = 2;
    /** 3: the library ran out of working memory. */
    public static final int NO_MEMORY = 3;
    /** 4: the signature block's version is not 1. */
    public static final int BAD_VERSION = 4;
    /** 5: the signature block's algorithm is not 1 (RSA PKCS #1 v1.5, SHA-1). */
    public static final int BAD_ALGORITHM = 5;
    /** 6: the certificate area cannot be read (one X.509 certificate expected). */
    public static final int BAD_CERTIFICATE_AREA = 6;
    /** 7: the live root key refuses the certificate, or the root key id differs. */
    public static final int CERTIFICATE_REJECTED = 7;
    /** 8: no hash context could be opened for the block digest. */
    public static final int BLOCK_HASH_INIT = 8;
    /** 9: the block digest could not be fed. */
    public static final int BLOCK_HASH_UPDATE = 9;
    /** 10: the block digest could not be taken. */
    public static final int BLOCK_HASH_FINAL = 10;
    /** 11: no hash context could be opened for the signed digest. */
    public static final int SIGNED_HASH_INIT = 11;
    /** 12: the signed digest could not be fed. */
    public static final int SIGNED_HASH_UPDATE = 12;
    /** 13: the signed digest could not be taken. */
    public static final int SIGNED_HASH_FINAL = 13;
    /** 14: the signature does not match this content and signature block. */
    public static final int BAD_SIGNATURE = 14;
    /** 15: the signature block is shorter than the header it announces. */
    public static final int SHORT_BLOCK = 15;

    private static final String[] BRIDGE_REASONS = {
        /* -1 */ "the signature block could not be handed to the native side",
        /* -2 */ "the content digest could not be taken from the hash context",
        /* -3 */ "no memory for the content digest on the native side",
    };

    // The reasons of doc/result-codes.txt, the one table of these texts; a
    // test fails when a line here differs from it.
    private static final String[] REASONS = {
        /* 0 */ "authentic: the certificate and the signature check out",
        /* 1 */ "the signature block or the content digest is empty",
        /* 2 */ "the library is not initialised",
        /* 3 */ "the library ran out of working memory",
        /* 4 */ "the signature block's version is not 1",
        /* 5 */ "the signature block's algorithm is not 1 (RSA PKCS #1 v1.5, SHA-1)",
        /* 6 */ "the certificate area cannot be read (one X.509 certificate expected)",
        /* 7 */ "the live root key refuses the certificate, or the root key id differs",
        /* 8 */ "no hash context could be opened for the block digest",
        /* 9 */ "the block digest could not be fed",
        /* 10 */ "the block digest could not be taken",
        /* 11 */ "no hash context could be opened for the signed digest",
        /* 12 */ "the signed digest could not be fed",
        /* 13 */ "the signed digest could not be taken",
        /* 14 */ "the signature does not match this content and signature block",
        /* 15 */ "the signature block is shorter than the header it announces",
    };

    private final int code;

    private VerificationResult(int code) {
        this.code = code;
    }

    /**
     * The result for a code returned by the library or its Java bridge.
     *
     * @param code a result of {@link PelixNativeAccessorBase#Sec_Pelix_VerifySignature}
     * @return the result carrying that code
     */
    public static VerificationResult of(int code) {
        return new VerificationResult(code);
    }

    /** @return the result code: 0 authentic, positive the failed check, negative a bridge failure */
    public int code() {
        return code;
    }

    /** @return true only for code 0 */
    public boolean isAuthentic() {
        return code == OK;
    }

    /** @return one line that says what the code means */
    public String reason() {
        if (code >= 0 && code < REASONS.length) {
            return REASONS[code];
        }
        if (code < 0 && -code <= BRIDGE_REASONS.length) {
            return BRIDGE_REASONS[-code - 1];
        }
        return "unknown result code";
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof VerificationResult && ((VerificationResult) other).code == code;
    }

    @Override
    public int hashCode() {
        return code;
    }

    /** For example "code 14: the signature does not match this content and signature block". */
    @Override
    public String toString() {
        return "code " + code + ": " + reason();
    }
}
