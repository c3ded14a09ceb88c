package com.brisquane.security.pelix;

/**
 * A native call failed before a verdict could be reached: the library could
 * not be initialised, or a hash context could not be opened or fed. Carries
 * the native method's name and its result code. A verdict about the content,
 * authentic or not, is never reported this way but as a
 * {@link VerificationResult}.
 */
public class PelixException extends RuntimeException {

    private static final long serialVersionUID = 1L;

    /** The native method that failed. */
    private final String operation;
    /** Its result code. */
    private final int code;

    /**
     * A failure of one native call.
     *
     * @param operation the native method that failed, e.g. "Sec_Pelix_Hash_Init"
     * @param code its result code
     */
    public PelixException(String operation, int code) {
        super(operation + " failed with code " + code);
        this.operation = operation;
        this.code = code;
    }

    /** @return the native method that failed */
    public String operation() {
        return operation;
    }

    /** @return its result code */
    public int code() {
        return code;
    }
}
