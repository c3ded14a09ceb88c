package com.brisquane.security.pelix;

import java.io.File;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.util.Arrays;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReferenceArray;

/**
 * Checks whether content is authentic against its signature block.
 *
 * <pre>{@code
 * try (PelixVerifier verifier = new PelixVerifier()) {
 *     VerificationResult result = verifier.verify(file, block, PelixVerifier.LIVE_ROOT_KEY_ID);
 *     if (!result.isAuthentic()) {
 *         log(result.toString());
 *     }
 * }
 * }</pre>
 *
 * <p>The content comes as an array, a {@link ByteBuffer} (heap or direct), an
 * {@link InputStream}, a {@link File}, a {@link FileChannel} or a
 * {@link FileDescriptor} (on Android, the one a {@code ParcelFileDescriptor}
 * holds). Whatever is read is fed to the library in chunks of one buffer per
 * verification; the verdict is about exactly the bytes that were read.
 *
 * <p><b>Threads.</b> A verifier may be shared by any number of threads, and
 * its verifications run in parallel: no lock is held while content is read,
 * hashed or verified, since each verification has a native hash context of
 * its own and the library's heap memory is safe for concurrent use. The only
 * lock is a process-wide one, taken to open and to close the library, when
 * the first verifier is made and when the last one is done. A source of
 * content (stream, channel, descriptor, buffer) is read by the one
 * verification it is given to and must not be read or changed by others
 * meanwhile.
 *
 * <p><b>Library lifetime.</b> The native library keeps one process-wide
 * memory context. This class shares it between all its instances: the first
 * verifier to open initialises the library over the heap, and the library is
 * closed again when the last verifier has been closed and no verification is
 * running. A verification that is running when its verifier is closed
 * finishes normally; one that starts afterwards throws
 * {@link IllegalStateException}. Code that drives
 * {@link PelixNativeAccessorBase} directly must not initialise or close the
 * library while a verifier is open: if it closes the library, the native side
 * waits for the calls running at that moment, and verifications that run
 * while it is closed fail (a {@link PelixException}, or a result that is not
 * authentic), but nothing breaks.
 *
 * <p><b>Log lines.</b> Each verification makes the native library write two
 * log lines, "LIVE" and "RESULT OK": to logcat on Android, to standard error
 * elsewhere. On hosts, start the virtual machine with the environment variable
 * {@code PELIX_LOG=off} to drop them, or {@code PELIX_LOG=/path/to/file} to
 * append them to a file (see {@link PelixNativeAccessorBase}).
 *
 * <p><b>Hash contexts.</b> Every verification opens one native hash context
 * and makes sure it is closed exactly once, whatever the outcome: also when
 * reading the content throws midway (the context is dropped and the exception
 * passes on to the caller) or when a native call fails.
 *
 * <p><b>Sources that break their contract.</b> A read that returns a count
 * below -1, above the number of bytes asked for, or 0 when some bytes were
 * asked for (a blocking source that has none yet must wait for one) ends the
 * verification with an {@link IOException}: nothing more is read or hashed.
 * A stream must not keep the array that its {@code read} is handed: the
 * verifier reuses it.
 */
public final class PelixVerifier implements AutoCloseable {

    /** The identifier of the built-in live root key. */
    public static final int LIVE_ROOT_KEY_ID = 0;

    /**
     * Bytes read and fed to the native side per call for every source but an
     * array of at most DIRECT_LIMIT bytes. At 12 KiB and more, ART keeps an
     * array where its collector never moves it, and hands its elements to the
     * native side in place; a virtual machine that hands out copies instead
     * (HotSpot) copies the whole array, so it is no larger than it must be.
     */
    static final int CHUNK_SIZE = 16 * 1024;
    /** The longest array fed to the native side in one call, without a copy. */
    static final int DIRECT_LIMIT = 16 * 1024 * 1024;
    /** Chunk buffers a verifier keeps for its next verifications. */
    private static final int SPARE_CHUNKS = 8;

    /** Taken only to open and close the library. */
    private static final Object LOCK = new Object();
    /** Verifiers that hold the library open; guarded by LOCK. */
    private static int holders;

    /** Set in {@link #state} once {@link #close} was called. */
    private static final int CLOSED = 1 << 31; // the sign bit
    /**
     * The verifications running on this verifier, with CLOSED set once it is
     * closed. The verifier holds the library open until the state is CLOSED
     * and no more; whoever brings it there lets go of the library.
     */
    private final AtomicInteger state = new AtomicInteger();
    /** Chunk buffers of earlier verifications, by thread; empty slots are null. */
    private final AtomicReferenceArray<byte[]> spareChunks = new AtomicReferenceArray<>(SPARE_CHUNKS);

    /**
     * Opens a verifier, initialising the native library over the heap if no
     * other verifier holds it open.
     *
     * @throws PelixException if the library cannot be initialised
     * @throws UnsatisfiedLinkError if the native library cannot be loaded
     */
    public PelixVerifier() {
        PelixNativeAccessorBase.ensureLoaded();
        synchronized (LOCK) {
            if (holders == 0) {
                int code = PelixNativeAccessorBase.Sec_Pelix_Lib_Init(0, 0);
                if (code != 0) {
                    throw new PelixException("Sec_Pelix_Lib_Init", code);
                }
            }
            holders++;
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
            return run((handle, chunk) -> feedArray(handle, content, chunk),
                    content.length > DIRECT_LIMIT, block, rootKeyId);
        } catch (IOException e) {
            throw new AssertionError("an array cannot fail to be read", e);
        }
    }

    /**
     * Verifies the bytes between a buffer's position and its limit, of a heap
     * or a direct buffer, read-only or not. As a channel's write does, this
     * consumes them: once they have all been fed, the buffer's position is
     * its limit; when the verification throws, the position is unchanged.
     * Nothing else of the buffer changes.
     *
     * @param content the content, from its position to its limit
     * @param block the content's signature block
     * @param rootKeyId the root key identifier expected ({@link #LIVE_ROOT_KEY_ID})
     * @return the verdict; {@link VerificationResult#isAuthentic()} is true only for authentic content
     * @throws IllegalStateException if this verifier is closed
     * @throws PelixException if a hash context cannot be opened or fed
     */
    public VerificationResult verify(ByteBuffer content, byte[] block, int rootKeyId) {
        Objects.requireNonNull(content, "content");
        try {
            return run((handle, chunk) -> feedBuffer(handle, content, chunk), !inPlace(content), block,
                    rootKeyId);
        } catch (IOException e) {
            throw new AssertionError("a buffer cannot fail to be read", e);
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
     *     dropped; also when the stream's {@code read} returns a count it was not
     *     asked for (see the class description), and then nothing more is read
     * @throws IllegalStateException if this verifier is closed
     * @throws PelixException if a hash context cannot be opened or fed
     */
    public VerificationResult verify(InputStream content, byte[] block, int rootKeyId)
            throws IOException {
        Objects.requireNonNull(content, "content");
        return run((handle, chunk) -> feedStream(handle, content, chunk), true, block, rootKeyId);
    }

    /**
     * Verifies a file's content, read from its start until the end of the file
     * as the reads meet it: a file that grows or shrinks while it is read is
     * judged by the bytes read. The file is opened and closed here.
     *
     * @param content the file
     * @param block the content's signature block
     * @param rootKeyId the root key identifier expected ({@link #LIVE_ROOT_KEY_ID})
     * @return the verdict; {@link VerificationResult#isAuthentic()} is true only for authentic content
     * @throws java.io.FileNotFoundException if the file cannot be opened for reading
     * @throws IOException if reading fails, after the native hash context has been dropped
     * @throws IllegalStateException if this verifier is closed
     * @throws PelixException if a hash context cannot be opened or fed
     */
    public VerificationResult verify(File content, byte[] block, int rootKeyId) throws IOException {
        Objects.requireNonNull(content, "content");
        Objects.requireNonNull(block, "block");
        ensureOpen(); // before the file is opened
        try (FileInputStream in = new FileInputStream(content)) {
            return run((handle, chunk) -> feedStream(handle, in, chunk), true, block, rootKeyId);
        }
    }

    /**
     * Verifies content read from a channel, from its position until the end
     * of the file as the reads meet it (a file that grows or shrinks meanwhile
     * is judged by the bytes read). The position is then at that end; the
     * channel is not closed.
     *
     * @param content the channel, open for reading
     * @param block the content's signature block
     * @param rootKeyId the root key identifier expected ({@link #LIVE_ROOT_KEY_ID})
     * @return the verdict; {@link VerificationResult#isAuthentic()} is true only for authentic content
     * @throws IOException from the channel (a
     *     {@link java.nio.channels.ClosedChannelException} when it is or gets
     *     closed, by another thread too, or the reading thread is interrupted),
     *     after the native hash context has been dropped; also when its
     *     {@code read} returns a count it was not asked for (see the class
     *     description)
     * @throws java.nio.channels.NonReadableChannelException if the channel is not open for reading
     * @throws IllegalStateException if this verifier is closed
     * @throws PelixException if a hash context cannot be opened or fed
     */
    public VerificationResult verify(FileChannel content, byte[] block, int rootKeyId)
            throws IOException {
        Objects.requireNonNull(content, "content");
        return run((handle, chunk) -> feedChannel(handle, content, chunk), true, block, rootKeyId);
    }

    /**
     * Verifies content read from an open file descriptor, as an Android app
     * gets it from a {@code ParcelFileDescriptor}: from the descriptor's
     * current offset until the end of the file (or of the pipe or socket) as
     * the reads meet it. The offset is then at that end; the descriptor is
     * not closed.
     *
     * @param content the descriptor, open for reading
     * @param block the content's signature block
     * @param rootKeyId the root key identifier expected ({@link #LIVE_ROOT_KEY_ID})
     * @return the verdict; {@link VerificationResult#isAuthentic()} is true only for authentic content
     * @throws IOException if reading fails (also for a descriptor that is not
     *     open), after the native hash context has been dropped
     * @throws IllegalStateException if this verifier is closed
     * @throws PelixException if a hash context cannot be opened or fed
     */
    public VerificationResult verify(FileDescriptor content, byte[] block, int rootKeyId)
            throws IOException {
        Objects.requireNonNull(content, "content");
        // Not closed: closing the stream would close the caller's descriptor.
        FileInputStream in = new FileInputStream(content);
        return run((handle, chunk) -> feedStream(handle, in, chunk), true, block, rootKeyId);
    }

    /**
     * Closes this verifier; the native library is closed once no verifier is
     * open and no verification is running. Verifications running on other
     * threads finish normally. Closing twice does nothing.
     */
    @Override
    public void close() {
        for (;;) {
            int s = state.get();
            if (s < 0) {
                return;
            }
            if (state.compareAndSet(s, s | CLOSED)) {
                if (s == 0) {
                    releaseLibrary();
                }
                return;
            }
        }
    }

    private void ensureOpen() {
        if (state.get() < 0) {
            throw new IllegalStateException("verifier is closed");
        }
    }

    /** Counts a verification in, so that the library stays open until {@link #end}. */
    private void begin() {
        for (;;) {
            int s = state.get();
            if (s < 0) {
                throw new IllegalStateException("verifier is closed");
            }
            if (state.compareAndSet(s, s + 1)) {
                return;
            }
        }
    }

    private void end() {
        if (state.decrementAndGet() == CLOSED) {
            releaseLibrary();
        }
    }

    private static void releaseLibrary() {
        synchronized (LOCK) {
            if (--holders == 0) {
                PelixNativeAccessorBase.Sec_Pelix_Lib_Close();
            }
        }
    }

    private interface Feeder {
        void feed(int handle, byte[] chunk) throws IOException;
    }

    /**
     * One verification of the content that {@code feeder} feeds, with a chunk
     * buffer if {@code chunked} (else null).
     */
    private VerificationResult run(Feeder feeder, boolean chunked, byte[] block, int rootKeyId)
            throws IOException {
        Objects.requireNonNull(block, "block");
        begin();
        try {
            int handle = openHashContext();
            boolean open = true;
            byte[] chunk = chunked ? takeChunk() : null;
            try {
                feeder.feed(handle, chunk);
                int code = PelixNativeAccessorBase.Sec_Pelix_VerifySignature(
                        block, block.length, handle, rootKeyId);
                open = leftOpen(code);
                return VerificationResult.of(code);
            } finally {
                if (open) {
                    PelixNativeAccessorBase.Sec_Pelix_Hash_Final(handle);
                }
                if (chunk != null) {
                    giveBack(chunk);
                }
            }
        } finally {
            end();
        }
    }

    /**
     * Whether a verification that gave {@code code} left its hash context
     * open. -1 and -3 do. -2 may come from either side of taking the digest;
     * both are failures the native side never meets with a live handle, and
     * dropping a context that the attempt already closed would release it
     * twice, so -2 counts as closed.
     */
    private static boolean leftOpen(int code) {
        return code == -1 || code == -3;
    }

    private static int openHashContext() {
        int[] handleOut = new int[1];
        int code = PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handleOut, 0);
        if (code != 0) {
            throw new PelixException("Sec_Pelix_Hash_Init", code);
        }
        return handleOut[0];
    }

    /** The slot of spareChunks that the calling thread uses. */
    private static int spareSlot() {
        return (int) Thread.currentThread().getId() & (SPARE_CHUNKS - 1);
    }

    /** A chunk buffer of CHUNK_SIZE bytes: a spare one if this thread's slot has one. */
    private byte[] takeChunk() {
        byte[] chunk = spareChunks.getAndSet(spareSlot(), null);
        return chunk != null ? chunk : new byte[CHUNK_SIZE];
    }

    private void giveBack(byte[] chunk) {
        spareChunks.lazySet(spareSlot(), chunk);
    }

    private static void update(int handle, byte[] data, int length) {
        if (length == 0) {
            return; // the native side refuses empty updates; nothing to feed
        }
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

    private static void feedArray(int handle, byte[] content, byte[] chunk) {
        // The native side reads an array in place, from its start, so content
        // up to DIRECT_LIMIT goes across as it is, in one call. Longer content
        // goes in copied chunks: a virtual machine that checks JNI use
        // (-Xcheck:jni) copies the whole array each time the native side
        // reaches into it, which it does once per piece of a long update.
        if (chunk == null) {
            update(handle, content, content.length);
            return;
        }
        forEachChunk(content.length, (offset, length) -> {
            System.arraycopy(content, offset, chunk, 0, length);
            update(handle, chunk, length);
        });
    }

    /**
     * Whether a buffer's bytes go across as its own array: the native side
     * reads an array from its start only, so only when they begin there.
     */
    private static boolean inPlace(ByteBuffer content) {
        return content.hasArray() && content.arrayOffset() + content.position() == 0
                && content.remaining() <= DIRECT_LIMIT;
    }

    private static void feedBuffer(int handle, ByteBuffer content, byte[] chunk) {
        int start = content.position();
        int remaining = content.limit() - start;
        if (chunk == null) {
            update(handle, content.array(), remaining);
        } else {
            // Read through a duplicate, so that the position moves only once
            // everything has gone across.
            ByteBuffer source = content.duplicate();
            forEachChunk(remaining, (offset, length) -> {
                // Only the last chunk can be short; see updateLast.
                byte[] target = length * 2 < chunk.length ? new byte[length] : chunk;
                source.get(target, 0, length);
                update(handle, target, length);
            });
        }
        // Through Buffer: before Java 9 (and on Android), ByteBuffer has no
        // position(int) of its own.
        ((Buffer) content).position(start + remaining);
    }

    private static IOException brokenContract(String source, int n, int requested) {
        // Nothing such a source says can be trusted, so nothing more is read
        // or hashed.
        return new IOException("the content " + source + "'s read returned " + n
                + " for a request of " + requested + " bytes");
    }

    private static void feedStream(int handle, InputStream content, byte[] chunk) throws IOException {
        int filled = 0;
        for (;;) {
            int requested = chunk.length - filled;
            int n = content.read(chunk, filled, requested);
            if (n == -1) {
                break;
            }
            if (n <= 0 || n > requested) {
                throw brokenContract("stream", n, requested);
            }
            filled += n;
            if (filled == chunk.length) {
                update(handle, chunk, filled);
                filled = 0;
            }
        }
        updateLast(handle, chunk, filled);
    }

    /**
     * Feeds the last, partly filled chunk. A short one goes in an array of its
     * own size: a virtual machine that copies arrays for the native side
     * copies all of one, and small arrays are cheap to make, where large ones
     * are not (ART keeps them apart).
     */
    private static void updateLast(int handle, byte[] chunk, int filled) {
        if (filled > 0 && filled * 2 < chunk.length) {
            update(handle, Arrays.copyOf(chunk, filled), filled);
        } else {
            update(handle, chunk, filled);
        }
    }

    private static void feedChannel(int handle, FileChannel content, byte[] chunk) throws IOException {
        ByteBuffer target = ByteBuffer.wrap(chunk);
        Buffer view = target; // position and limit through Buffer, as in feedBuffer
        int filled = 0;
        for (;;) {
            int requested = chunk.length - filled;
            view.limit(chunk.length);
            view.position(filled);
            int n = content.read(target);
            if (n == -1) {
                break;
            }
            // A channel must also have moved the position by what it says it
            // read, and no further than the limit.
            if (n <= 0 || n > requested || view.position() != filled + n
                    || view.limit() != chunk.length) {
                throw brokenContract("channel", n, requested);
            }
            filled += n;
            if (filled == chunk.length) {
                update(handle, chunk, filled);
                filled = 0;
            }
        }
        updateLast(handle, chunk, filled);
    }
}
