package com.brisquane.security.pelix;

import java.io.IOException;
import java.io.InputStream;
import java.util.Arrays;
import java.util.Objects;

/**
 * Checks whether content is authentic against its signature block.
 *
 * <pre>{@code
 * try (PelixVerifier verifier = new PelixVerifier()) {
 *     VerificationResult result = verifier.verify(stream, block, PelixVerifier.LIVE_ROOT_KEY_ID);
 *     if (!result.isAuthentic()) {
 *         log(result.toString());
 *     }
 * }
 * }</pre>
 *
 * <p><b>Library lifetime.</b> The native library keeps one process-wide
 * memory context. This class shares it between all its instances: the first
 * verifier to open initialises the library, and the library is closed again
 * when the last verifier has been closed and no verification is running. A
 * verification that is still running when its verifier is closed finishes
 * normally. Code that drives {@link PelixNativeAccessorBase} directly must not
 * initialise or close the library while a verifier is open: if it closes the
 * library, the native side waits for the calls running at that moment, and
 * verifications that run while it is closed fail (a {@link PelixException},
 * or a result that is not authentic), but nothing breaks.
 *
 * <p><b>Threads.</b> A verifier may be used from several threads at once.
 * The native library takes no locks, so this class holds one process-wide
 * lock around every native call that uses the library's shared memory
 * context: initialising and closing the library, opening and dropping a hash
 * context, and the verification itself. Each verification has a hash context
 * of its own, so feeding content into it (and reading the content stream)
 * happens outside the lock, and verifications on different threads hash in
 * parallel.
 *
 * <p><b>Log lines.</b> Each verification makes the native library write two
 * log lines, "LIVE" and "RESULT OK": to logcat on Android, to standard error
 * elsewhere. On hosts, start the virtual machine with the environment variable
 * {@code PELIX_LOG=off} to drop them, or {@code PELIX_LOG=/path/to/file} to
 * append them to a file (see {@link PelixNativeAccessorBase}).
 *
 * <p><b>Hash contexts.</b> Every verification opens one native hash context
 * and makes sure it is closed exactly once, whatever the outcome: also when
 * the content stream throws midway (the context is dropped and the exception
 * passes on to the caller) or when a native call fails.
 */
public final class PelixVerifier implements AutoCloseable {

    /** The identifier of the built-in live root key. */
    public static final int LIVE_ROOT_KEY_ID = 0;

    /** Bytes fed to the native side per call when reading a stream or a large array. */
    static final int CHUNK_SIZE = 64 * 1024;
    /** The longest array fed to the native side in one call, without a copy. */
    static final int DIRECT_LIMIT = 16 * 1024 * 1024;
    /** The first read of a stream; later reads double up to CHUNK_SIZE. */
    static final int FIRST_STREAM_CHUNK = 4 * 1024;

    private static final Object LOCK = new Object();
    /** Open verifiers plus verifications in progress; guarded by LOCK. */
    private static int users;

    /** Guarded by LOCK. */
    private boolean closed;

    /**
     * Opens a verifier, initialising the native library over the heap if no
     * other verifier has done so.
     *
     * @throws PelixException if the library cannot be initialised
     * @throws UnsatisfiedLinkError if the native library cannot be loaded
     */
    public PelixVerifier() {
        PelixNativeAccessorBase.ensureLoaded();
        synchronized (LOCK) {
            acquireLibrary();
        }
    }

    /**
     * The native library's version label.
     *
     * @return the label, for example "R3A002"
     * @throws UnsatisfiedLinkError if the native library cannot be loaded
     */
    public static String versionLabel() {
        return PelixNativeAccessorBase.Sec_Pelix_Get_Version_Label();
    }

    /**
     * Verifies content held in an array.
     *
     * @param content the whole content
     * @param block the content's signature block
     * @param rootKeyId the root key identifier expected ({@link #LIVE_ROOT_KEY_ID})
     * @return the verdict; {@link VerificationResult#isAuthentic()} is true only for authentic content
     * @throws IllegalStateException if this verifier is closed
     * @throws PelixException if a hash context cannot be opened or fed
     */
    public VerificationResult verify(byte[] content, byte[] block, int rootKeyId) {
        Objects.requireNonNull(content, "content");
        try {
            return run(handle -> feedArray(handle, content), block, rootKeyId);
        } catch (IOException e) {
            throw new AssertionError("an array cannot fail to be read", e);
        }
    }

    /**
     * Verifies content read from a stream until its end. The stream is not closed.
     *
     * @param content the content
     * @param block the content's signature block
     * @param rootKeyId the root key identifier expected ({@link #LIVE_ROOT_KEY_ID})
     * @return the verdict; {@link VerificationResult#isAuthentic()} is true only for authentic content
     * @throws IOException from the stream, after the native hash context has been
     *     dropped; also when the stream's {@code read} returns a count below -1,
     *     0 (it asked for at least one byte, and a stream that has none yet must
     *     wait for one), or above the number of bytes asked for (the content is
     *     then not hashed further and nothing more is read)
     * @throws IllegalStateException if this verifier is closed
     * @throws PelixException if a hash context cannot be opened or fed
     */
    public VerificationResult verify(InputStream content, byte[] block, int rootKeyId)
            throws IOException {
        Objects.requireNonNull(content, "content");
        return run(handle -> feedStream(handle, content), block, rootKeyId);
    }

    /**
     * Closes this verifier; the native library is closed once no verifier is
     * open and no verification is running. Closing twice does nothing.
     */
    @Override
    public void close() {
        synchronized (LOCK) {
            if (closed) {
                return;
            }
            closed = true;
            releaseLibrary();
        }
    }

    private interface Feeder {
        void feed(int handle) throws IOException;
    }

    private VerificationResult run(Feeder feeder, byte[] block, int rootKeyId)
            throws IOException {
        Objects.requireNonNull(block, "block");
        synchronized (LOCK) {
            if (closed) {
                throw new IllegalStateException("verifier is closed");
            }
            acquireLibrary();
        }
        try {
            int handle = openHashContext();
            boolean open = true;
            try {
                feeder.feed(handle);
                int code;
                synchronized (LOCK) {
                    code = PelixNativeAccessorBase.Sec_Pelix_VerifySignature(
                            block, block.length, handle, rootKeyId);
                }
                // -1 and -3 leave the context open. -2 may come from either side
                // of taking the digest; both are failures the native side never
                // meets with a live handle, and dropping a context that the
                // attempt already closed would release it twice, so -2 counts
                // as closed.
                open = code == -1 || code == -3;
                return VerificationResult.of(code);
            } finally {
                if (open) {
                    synchronized (LOCK) {
                        PelixNativeAccessorBase.Sec_Pelix_Hash_Final(handle);
                    }
                }
            }
        } finally {
            synchronized (LOCK) {
                releaseLibrary();
            }
        }
    }

    private static int openHashContext() {
        int[] handleOut = new int[1];
        int code;
        synchronized (LOCK) {
            code = PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handleOut, 0);
        }
        if (code != 0) {
            throw new PelixException("Sec_Pelix_Hash_Init", code);
        }
        return handleOut[0];
    }

    private static void update(int handle, byte[] data, int length) {
        if (length == 0) {
            return; // the native side refuses empty updates; nothing to feed
        }
        // No lock: feeding touches only this verification's own context, so
        // verifications on different threads hash in parallel.
        int code = PelixNativeAccessorBase.Sec_Pelix_Hash_Update(handle, data, length);
        if (code != 0) {
            throw new PelixException("Sec_Pelix_Hash_Update", code);
        }
    }

    /** Receives one chunk of an array: its offset and its length. */
    interface ChunkConsumer {
        void accept(int offset, int length);
    }

    /**
     * Cuts {@code total} bytes into chunks of at most {@link #CHUNK_SIZE} and
     * hands each one to {@code consumer}, in order. The bounds never pass
     * {@code total}, so they cannot wrap, even for the largest arrays.
     */
    static void forEachChunk(int total, ChunkConsumer consumer) {
        for (int offset = 0; offset < total; ) {
            int length = Math.min(CHUNK_SIZE, total - offset);
            consumer.accept(offset, length);
            offset += length;
        }
    }

    private static void feedArray(int handle, byte[] content) {
        // The native side reads an array in place, from its start, so content
        // up to DIRECT_LIMIT goes across as it is, in one call. Longer content
        // goes in copied chunks: a virtual machine that checks JNI use
        // (-Xcheck:jni) copies the whole array each time the native side
        // reaches into it, which it does once per piece of a long update.
        if (content.length <= DIRECT_LIMIT) {
            update(handle, content, content.length);
            return;
        }
        byte[] chunk = new byte[CHUNK_SIZE];
        forEachChunk(content.length, (offset, length) -> {
            System.arraycopy(content, offset, chunk, 0, length);
            update(handle, chunk, length);
        });
    }

    private static void feedStream(int handle, InputStream content) throws IOException {
        // A virtual machine may copy the whole array each way, not only the
        // bytes fed; so the buffer starts small, grows only once the stream
        // has shown it has more, and a short last piece goes in an array of
        // its own size.
        byte[] chunk = new byte[FIRST_STREAM_CHUNK];
        int filled = 0;
        boolean grow = false;
        for (;;) {
            int requested = chunk.length - filled;
            int n = content.read(chunk, filled, requested);
            if (n == -1) {
                break;
            }
            if (n <= 0 || n > requested) {
                // The stream broke its contract: nothing it says can be
                // trusted, so nothing more is read, allocated or hashed.
                throw new IOException("the content stream's read returned " + n
                        + " for a request of " + requested + " bytes");
            }
            if (grow && n > 0) {
                byte[] bigger = new byte[chunk.length * 2];
                System.arraycopy(chunk, 0, bigger, 0, n);
                chunk = bigger;
                grow = false;
            }
            filled += n;
            if (filled == chunk.length) {
                update(handle, chunk, filled);
                filled = 0;
                grow = chunk.length < CHUNK_SIZE;
            }
        }
        if (filled > 0 && filled * 2 < chunk.length) {
            chunk = Arrays.copyOf(chunk, filled);
        }
        update(handle, chunk, filled);
    }

    /** Caller holds LOCK. */
    private static void acquireLibrary() {
        if (users == 0) {
            int code = PelixNativeAccessorBase.Sec_Pelix_Lib_Init(0, 0);
            if (code != 0) {
                throw new PelixException("Sec_Pelix_Lib_Init", code);
            }
        }
        users++;
    }

    /** Caller holds LOCK. */
    private static void releaseLibrary() {
        users--;
        if (users == 0) {
            PelixNativeAccessorBase.Sec_Pelix_Lib_Close();
        }
    }
}
