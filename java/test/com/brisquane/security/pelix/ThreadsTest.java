package com.brisquane.security.pelix;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Verifiers shared by many threads while verifiers open and close. */
class ThreadsTest {

    private static final int ROOT = PelixVerifier.LIVE_ROOT_KEY_ID;

    private static byte[] content;
    private static byte[] block;
    private static byte[] badBlock;
    /** The block of the content without its first byte. */
    private static byte[] tailBlock;

    @BeforeAll
    static void signContent() throws Exception {
        content = TestBlocks.content(PelixVerifier.CHUNK_SIZE + 999);
        block = TestBlocks.sign(content);
        badBlock = TestBlocks.flipped(block, block.length - 1);
        tailBlock = TestBlocks.sign(java.util.Arrays.copyOfRange(content, 1, content.length));
    }

    @AfterEach
    void libraryIsClosedOnceEveryVerifierIs() {
        int[] handle = {1};
        assertEquals(4, PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0));
    }

    /** A stream that, on its first read, says it is inside and waits to be let go. */
    private static final class GateStream extends InputStream {
        final CountDownLatch inside = new CountDownLatch(1);
        final CountDownLatch letGo = new CountDownLatch(1);
        private final InputStream data = new ByteArrayInputStream(content);

        @Override
        public int read() {
            throw new UnsupportedOperationException();
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            inside.countDown();
            try {
                letGo.await();
            } catch (InterruptedException e) {
                throw new IOException(e);
            }
            return data.read(b, off, len);
        }
    }

    @Test
    void closingAVerifierWaitsForItsRunningVerificationsOnly() throws Exception {
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try {
            PelixVerifier verifier = new PelixVerifier();
            GateStream gate = new GateStream();
            Future<Integer> running = pool.submit(() -> verifier.verify(gate, block, ROOT).code());
            gate.inside.await();
            verifier.close();
            // The library stays open for the verification still running ...
            int[] handle = new int[1];
            assertEquals(0, PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0));
            assertEquals(0, PelixNativeAccessorBase.Sec_Pelix_Hash_Final(handle[0]));
            gate.letGo.countDown();
            assertEquals(0, running.get());
            // ... and is closed when it ends (checked after each test).
        } finally {
            pool.shutdown();
        }
    }

    /**
     * Threads verify through whichever verifier is current, from arrays,
     * buffers and streams, and hash through the native methods, while a
     * rotator keeps replacing the current verifier: in every other round it
     * closes the old one before opening the new, so that the library is
     * closed and opened again under the running calls. A verification that
     * starts on an open verifier must give the exact verdict; one that comes
     * too late is refused with IllegalStateException. Raw hashing sees the
     * library closed at times (codes 4 and 2) and nothing else. Bounded in
     * rounds, no timing.
     */
    @Test
    void hashingAndVerifyingOnManyThreadsWhileVerifiersCloseBreaksNothing() throws Exception {
        int workers = 8;
        int rounds = 400;
        int rotations = 300;
        AtomicReference<PelixVerifier> current = new AtomicReference<>(new PelixVerifier());
        ExecutorService pool = Executors.newFixedThreadPool(workers + 1);
        try {
            List<Future<String>> tasks = new ArrayList<>();
            for (int w = 0; w < workers; w++) {
                final int kind = w % 4;
                tasks.add(pool.submit(() -> {
                    for (int i = 0; i < rounds; i++) {
                        String wrong = kind == 3 ? rawHash() : verifyOnce(current.get(), kind, i % 2 == 1);
                        if (wrong != null) {
                            return wrong;
                        }
                    }
                    return null;
                }));
            }
            Future<?> rotator = pool.submit(() -> {
                for (int r = 0; r < rotations; r++) {
                    if (r % 2 == 0) {
                        current.getAndSet(new PelixVerifier()).close();
                    } else {
                        PelixVerifier old = current.get();
                        old.close();
                        current.set(new PelixVerifier());
                    }
                    Thread.yield();
                }
                return null;
            });
            rotator.get();
            for (Future<String> task : tasks) {
                assertEquals(null, task.get());
            }
        } finally {
            current.get().close();
            pool.shutdown();
        }
    }

    /** One verification of `kind`; null when its outcome is allowed, else what went wrong. */
    private static String verifyOnce(PelixVerifier verifier, int kind, boolean bad) throws IOException {
        byte[] signature = bad ? badBlock : block;
        int code;
        try {
            switch (kind) {
                case 0:
                    code = verifier.verify(content, signature, ROOT).code();
                    break;
                case 1:
                    // Without its first byte: the whole content's block must not pass.
                    code = verifier.verify(ByteBuffer.wrap(content, 1, content.length - 1),
                            bad ? block : tailBlock, ROOT).code();
                    break;
                default:
                    code = verifier.verify(new ByteArrayInputStream(content), signature, ROOT).code();
                    break;
            }
        } catch (IllegalStateException e) {
            return null; // the verifier was closed before the verification began
        }
        int expected = bad ? 14 : 0;
        return code == expected ? null : "kind " + kind + " gave " + code + ", not " + expected;
    }

    /** Hashing through the native methods; null when every code is one the state allows. */
    private static String rawHash() {
        int[] handle = new int[1];
        int code = PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0);
        if (code == 4) {
            return null; // no verifier open at that moment
        }
        if (code != 0) {
            return "Hash_Init gave " + code;
        }
        for (int i = 0; i < 3; i++) {
            code = PelixNativeAccessorBase.Sec_Pelix_Hash_Update(handle[0], content, 4096);
            if (code != 0 && code != 2) {
                return "Hash_Update gave " + code;
            }
        }
        code = PelixNativeAccessorBase.Sec_Pelix_Hash_Final(handle[0]);
        return code == 0 || code == 2 ? null : "Hash_Final gave " + code;
    }
}
