package com.brisquane.security.pelix;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.MappedByteBuffer;
import java.nio.channels.ClosedByInterruptException;
import java.nio.channels.ClosedChannelException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.ReadableByteChannel;
import java.nio.channels.WritableByteChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** Content from buffers, files, channels and descriptors, also when they misbehave. */
class SourcesTest {

    private static final int ROOT = PelixVerifier.LIVE_ROOT_KEY_ID;
    private static final int CHUNK = PelixVerifier.CHUNK_SIZE;
    /** Spans several chunks and ends in a partial one. */
    private static final int LARGE = 2 * CHUNK + 777;

    private static byte[] content;
    private static byte[] block;
    private static byte[] emptyBlock;

    @TempDir
    Path dir;

    @BeforeAll
    static void signContent() throws Exception {
        content = TestBlocks.content(LARGE);
        block = TestBlocks.sign(content);
        emptyBlock = TestBlocks.sign(new byte[0]);
    }

    @AfterEach
    void libraryIsClosedOnceEveryVerifierIs() {
        int[] handle = {1};
        assertEquals(4, PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0));
    }

    private Path file(byte[] bytes) throws IOException {
        return Files.write(Files.createTempFile(dir, "content", ".bin"), bytes);
    }

    /** `bytes` at the position of a buffer of the given kind, with other bytes around them. */
    private static ByteBuffer buffer(String kind, byte[] bytes) {
        switch (kind) {
            case "heap":
                return ByteBuffer.wrap(bytes.clone());
            case "heap, position 5": {
                ByteBuffer b = ByteBuffer.allocate(bytes.length + 9);
                b.position(5);
                b.put(bytes).limit(5 + bytes.length).position(5);
                return b;
            }
            case "heap slice": { // position 0, but an array offset of 3
                ByteBuffer b = ByteBuffer.allocate(bytes.length + 4);
                b.position(3);
                ByteBuffer slice = b.slice();
                slice.put(bytes).flip();
                return slice;
            }
            case "read-only":
                return ByteBuffer.wrap(bytes.clone()).asReadOnlyBuffer();
            case "direct": {
                ByteBuffer b = ByteBuffer.allocateDirect(bytes.length + 2);
                b.position(1);
                b.put(bytes).limit(1 + bytes.length).position(1);
                return b;
            }
            default:
                throw new IllegalArgumentException(kind);
        }
    }

    static Stream<Arguments> buffers() {
        return Stream.of("heap", "heap, position 5", "heap slice", "read-only", "direct")
                .flatMap(kind -> Stream.of(Arguments.of(kind, 0), Arguments.of(kind, 1), Arguments.of(kind, CHUNK),
                        Arguments.of(kind, LARGE)));
    }

    @ParameterizedTest(name = "{0}, {1} bytes")
    @MethodSource("buffers")
    void buffersVerifyTheirRemainingBytesAndAreConsumed(String kind, int length) throws Exception {
        byte[] bytes = length == LARGE ? content : TestBlocks.content(length);
        byte[] signed = length == LARGE ? block : TestBlocks.sign(bytes);
        try (PelixVerifier verifier = new PelixVerifier()) {
            ByteBuffer good = buffer(kind, bytes);
            int start = good.position();
            int limit = good.limit();
            assertEquals(0, verifier.verify(good, signed, ROOT).code());
            assertEquals(limit, good.position(), "consumed");
            assertEquals(limit, good.limit());
            good.position(start);
            assertEquals(0, verifier.verify(good, signed, ROOT).code(), "unchanged by the first verification");
            if (length > 0) {
                // A byte outside the remaining ones does not count, one inside does.
                ByteBuffer bad = buffer(kind, TestBlocks.flipped(bytes, length - 1));
                assertEquals(14, verifier.verify(bad, signed, ROOT).code());
                ByteBuffer wider = buffer(kind, bytes);
                if (wider.position() > 0) {
                    wider.position(wider.position() - 1);
                    assertEquals(14, verifier.verify(wider, signed, ROOT).code());
                }
            }
        }
    }

    @Test
    void filesAndDescriptorsVerifyFromTheirStartOrOffset() throws Exception {
        byte[] prefixed = new byte[10 + LARGE];
        System.arraycopy(content, 0, prefixed, 10, LARGE);
        Path path = file(content);
        Path withPrefix = file(prefixed);
        try (PelixVerifier verifier = new PelixVerifier()) {
            assertEquals(0, verifier.verify(path.toFile(), block, ROOT).code());
            assertEquals(14, verifier.verify(withPrefix.toFile(), block, ROOT).code());
            assertEquals(0, verifier.verify(file(new byte[0]).toFile(), emptyBlock, ROOT).code());
            assertThrows(IOException.class, () -> verifier.verify(dir.resolve("missing").toFile(), block, ROOT));

            try (FileChannel channel = FileChannel.open(withPrefix, StandardOpenOption.READ)) {
                channel.position(10);
                assertEquals(0, verifier.verify(channel, block, ROOT).code());
                assertEquals(prefixed.length, channel.position(), "read to the end");
                assertTrue(channel.isOpen(), "not closed");
                assertEquals(14, verifier.verify(channel.position(9), block, ROOT).code());
            }

            try (RandomAccessFile raf = new RandomAccessFile(withPrefix.toFile(), "r")) {
                FileDescriptor fd = raf.getFD();
                raf.seek(10);
                assertEquals(0, verifier.verify(fd, block, ROOT).code());
                assertEquals(prefixed.length, raf.getFilePointer(), "read to the end");
                assertTrue(fd.valid(), "not closed");
                raf.seek(0);
                assertEquals(0, raf.read(), "still readable");
            }
        }
    }

    @Test
    void aClosedOrWriteOnlySourceThrowsAndTheVerifierGoesOn() throws Exception {
        Path path = file(content);
        FileDescriptor closedFd;
        FileChannel closedChannel = FileChannel.open(path, StandardOpenOption.READ);
        closedChannel.close();
        try (FileInputStream in = new FileInputStream(path.toFile())) {
            closedFd = in.getFD();
        }
        try (PelixVerifier verifier = new PelixVerifier();
             FileChannel writeOnly = FileChannel.open(path, StandardOpenOption.WRITE)) {
            assertThrows(IOException.class, () -> verifier.verify(closedFd, block, ROOT));
            assertThrows(ClosedChannelException.class, () -> verifier.verify(closedChannel, block, ROOT));
            assertThrows(java.nio.channels.NonReadableChannelException.class,
                    () -> verifier.verify(writeOnly, block, ROOT));
            assertEquals(0, verifier.verify(path.toFile(), block, ROOT).code());
        }
    }

    /** What a channel under test does on each read: {@code call} counts from 0. */
    private interface ReadHook {
        int read(FileChannel real, ByteBuffer dst, int call) throws IOException;
    }

    /** A file channel that reads through `hook`; everything else goes to the real one. */
    private static final class HookedChannel extends FileChannel {
        private final FileChannel real;
        private final ReadHook hook;
        int calls;

        HookedChannel(FileChannel real, ReadHook hook) {
            this.real = real;
            this.hook = hook;
        }

        @Override
        public int read(ByteBuffer dst) throws IOException {
            if (!isOpen()) {
                throw new ClosedChannelException();
            }
            return hook.read(real, dst, calls++);
        }

        @Override
        public long read(ByteBuffer[] dsts, int offset, int length) {
            throw new UnsupportedOperationException();
        }

        @Override
        public int write(ByteBuffer src) {
            throw new UnsupportedOperationException();
        }

        @Override
        public long write(ByteBuffer[] srcs, int offset, int length) {
            throw new UnsupportedOperationException();
        }

        @Override
        public long position() throws IOException {
            return real.position();
        }

        @Override
        public FileChannel position(long newPosition) throws IOException {
            real.position(newPosition);
            return this;
        }

        @Override
        public long size() throws IOException {
            return real.size();
        }

        @Override
        public FileChannel truncate(long size) {
            throw new UnsupportedOperationException();
        }

        @Override
        public void force(boolean metaData) {
        }

        @Override
        public long transferTo(long position, long count, WritableByteChannel target) {
            throw new UnsupportedOperationException();
        }

        @Override
        public long transferFrom(ReadableByteChannel src, long position, long count) {
            throw new UnsupportedOperationException();
        }

        @Override
        public int read(ByteBuffer dst, long position) {
            throw new UnsupportedOperationException();
        }

        @Override
        public int write(ByteBuffer src, long position) {
            throw new UnsupportedOperationException();
        }

        @Override
        public MappedByteBuffer map(MapMode mode, long position, long size) {
            throw new UnsupportedOperationException();
        }

        @Override
        public FileLock lock(long position, long size, boolean shared) {
            throw new UnsupportedOperationException();
        }

        @Override
        public FileLock tryLock(long position, long size, boolean shared) {
            throw new UnsupportedOperationException();
        }

        @Override
        protected void implCloseChannel() throws IOException {
            real.close();
        }
    }

    /**
     * The file holds `initial` bytes of the content; after the first read
     * (from the start), `change` truncates it or appends to it. The reads go
     * on to the end as they meet it, so the verdict is about what was there.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "grows to the signed content, " + CHUNK + ", append rest, 0",
        "grows past it, " + LARGE + ", append junk, 14",
        "shrinks to the signed content, -1, truncate to content, 0",
        "shrinks below it, " + LARGE + ", truncate to chunk, 14",
        "shrinks to what was read, " + LARGE + ", truncate to first read, 14",
    })
    void aFileThatChangesSizeWhileReadIsJudgedByTheBytesRead(String name, int initial, String change,
            int expected) throws Exception {
        byte[] start = initial == -1 ? withJunk() : java.util.Arrays.copyOf(content, initial);
        Path path = file(start);
        try (PelixVerifier verifier = new PelixVerifier();
             RandomAccessFile writer = new RandomAccessFile(path.toFile(), "rw");
             HookedChannel channel = new HookedChannel(FileChannel.open(path, StandardOpenOption.READ),
                     (real, dst, call) -> {
                         int n = real.read(dst);
                         if (call == 0) {
                             resize(writer, change, n);
                         }
                         return n;
                     })) {
            assertEquals(expected, verifier.verify(channel, block, ROOT).code(), name);
            assertEquals(writer.length(), channel.position(), "read to the new end");
        }
    }

    private static byte[] withJunk() {
        byte[] longer = java.util.Arrays.copyOf(content, LARGE + 5000);
        longer[LARGE] = 1;
        return longer;
    }

    private static void resize(RandomAccessFile writer, String change, int firstRead) throws IOException {
        switch (change) {
            case "append rest":
                writer.seek(writer.length());
                writer.write(content, (int) writer.length(), LARGE - (int) writer.length());
                break;
            case "append junk":
                writer.seek(writer.length());
                writer.write(new byte[100]);
                break;
            case "truncate to content":
                writer.setLength(LARGE);
                break;
            case "truncate to chunk":
                writer.setLength(CHUNK + 1);
                break;
            case "truncate to first read":
                writer.setLength(firstRead);
                break;
            default:
                throw new IllegalArgumentException(change);
        }
    }

    /** A channel closed by another thread, or by an interrupt, midway. */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"closed", "interrupted"})
    void aChannelClosedWhileReadThrowsAndDropsTheContext(String how) throws Exception {
        Path path = file(content);
        ExecutorService other = Executors.newSingleThreadExecutor();
        try (PelixVerifier verifier = new PelixVerifier()) {
            FileChannel real = FileChannel.open(path, StandardOpenOption.READ);
            HookedChannel channel = new HookedChannel(real, (r, dst, call) -> {
                if (call == 1) {
                    if (how.equals("closed")) {
                        // Another thread closes the channel between two reads.
                        try {
                            other.submit(() -> {
                                r.close();
                                return null;
                            }).get();
                        } catch (InterruptedException | java.util.concurrent.ExecutionException e) {
                            throw new IOException(e);
                        }
                    } else {
                        Thread.currentThread().interrupt();
                    }
                }
                return r.read(dst);
            });
            Class<? extends IOException> expected =
                    how.equals("closed") ? ClosedChannelException.class : ClosedByInterruptException.class;
            assertThrows(expected, () -> verifier.verify(channel, block, ROOT));
            assertEquals(how.equals("interrupted"), Thread.interrupted());
            assertFalse(real.isOpen());
            assertEquals(0, verifier.verify(path.toFile(), block, ROOT).code());
            channel.close();
        } finally {
            other.shutdown();
        }
    }

    /**
     * A channel whose read breaks its contract on the second call: a count
     * it was not asked for, 0 for a request of some bytes, or a count that
     * its buffer's position does not show.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "count below -1, -2, 0",
        "count beyond the request, " + (CHUNK + 1) + ", 0",
        "no bytes for a request of some, 0, 0",
        "position not moved, 100, -100",
        "position moved further, 100, 1",
    })
    void aChannelThatLiesIsRefusedAndNotReadFurther(String name, int claimed, int positionSkew) throws Exception {
        Path path = file(content);
        try (PelixVerifier verifier = new PelixVerifier();
             HookedChannel channel = new HookedChannel(FileChannel.open(path, StandardOpenOption.READ),
                     (real, dst, call) -> {
                         if (call == 0) {
                             return real.read(dst);
                         }
                         if (call > 1) {
                             throw new AssertionError("read again after the lie");
                         }
                         int position = dst.position();
                         dst.position(Math.max(position, Math.min(dst.limit(),
                                 position + Math.max(claimed, 0) + positionSkew)));
                         return claimed;
                     })) {
            IOException thrown = assertThrows(IOException.class, () -> verifier.verify(channel, block, ROOT));
            assertTrue(thrown.getMessage().contains("returned " + claimed), thrown::getMessage);
            assertEquals(2, channel.calls);
            assertEquals(0, verifier.verify(path.toFile(), block, ROOT).code());
        }
    }

    /**
     * A pipe delivers the content in pieces, as a ParcelFileDescriptor's pipe
     * does on Android: the descriptor and the file are both read until the
     * writer closes its end.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"descriptor", "file"})
    void aPipeIsReadUntilItsWriterCloses(String as) throws Exception {
        Path fifo = dir.resolve("fifo");
        Process mkfifo = new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start();
        assertEquals(0, mkfifo.waitFor());
        ExecutorService writer = Executors.newSingleThreadExecutor();
        try (PelixVerifier verifier = new PelixVerifier()) {
            Future<?> written = writer.submit(() -> {
                try (OutputStream out = new FileOutputStream(fifo.toFile())) {
                    for (int offset = 0; offset < LARGE; offset += 10_000) {
                        out.write(content, offset, Math.min(10_000, LARGE - offset));
                        out.flush();
                    }
                }
                return null;
            });
            int code;
            if (as.equals("file")) {
                code = verifier.verify(new File(fifo.toString()), block, ROOT).code();
            } else {
                try (FileInputStream in = new FileInputStream(fifo.toFile())) {
                    code = verifier.verify(in.getFD(), block, ROOT).code();
                }
            }
            written.get();
            assertEquals(0, code);
        } finally {
            writer.shutdown();
        }
    }

    @Test
    void aClosedVerifierRefusesEverySource() throws Exception {
        Path path = file(content);
        PelixVerifier verifier = new PelixVerifier();
        verifier.close();
        try (FileChannel channel = FileChannel.open(path, StandardOpenOption.READ);
             FileInputStream in = new FileInputStream(path.toFile())) {
            assertThrows(IllegalStateException.class, () -> verifier.verify(path.toFile(), block, ROOT));
            assertThrows(IllegalStateException.class, () -> verifier.verify(channel, block, ROOT));
            assertThrows(IllegalStateException.class, () -> verifier.verify(in.getFD(), block, ROOT));
            assertThrows(IllegalStateException.class, () -> verifier.verify(ByteBuffer.wrap(content), block, ROOT));
            assertEquals(0, channel.position(), "nothing read");
        }
    }
}
