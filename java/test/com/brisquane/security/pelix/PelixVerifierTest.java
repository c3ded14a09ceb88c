package com.brisquane.security.pelix;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The Java API end to end over the test PKI. */
class PelixVerifierTest {

    private static final int ROOT = PelixVerifier.LIVE_ROOT_KEY_ID;
    /** Spans several stream chunks and ends in a partial one. */
    private static final int LARGE = 3 * PelixVerifier.CHUNK_SIZE + 123;

    private static byte[] small;
    private static byte[] smallBlock;
    private static byte[] large;
    private static byte[] largeBlock;

    @BeforeAll
    static void signContent() throws Exception {
        small = TestBlocks.content(4096);
        smallBlock = TestBlocks.sign(small);
        large = TestBlocks.content(LARGE);
        largeBlock = TestBlocks.sign(large);
    }

    @AfterEach
    void libraryIsClosedOnceEveryVerifierIs() {
        // Every test closes its verifiers: the library must be uninitialised.
        int[] handle = {1};
        assertEquals(4, PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0));
    }

    /** Hands out at most `step` bytes per read, and fails after `failAfter` bytes. */
    private static final class TrickleStream extends FilterInputStream {
        private final int step;
        private final long failAfter;
        private final RuntimeException runtimeFailure;
        private long delivered;

        TrickleStream(byte[] data, int step, long failAfter, RuntimeException runtimeFailure) {
            super(new ByteArrayInputStream(data));
            this.step = step;
            this.failAfter = failAfter;
            this.runtimeFailure = runtimeFailure;
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            if (delivered >= failAfter) {
                if (runtimeFailure != null) {
                    throw runtimeFailure;
                }
                throw new IOException("connection lost");
            }
            int n = super.read(b, off, (int) Math.min(Math.min(len, step), failAfter - delivered));
            if (n > 0) {
                delivered += n;
            }
            return n;
        }
    }

    private static InputStream trickle(byte[] data, int step) {
        return new TrickleStream(data, step, Long.MAX_VALUE, null);
    }

    @Test
    void authenticContentVerifiesFromArraysAndStreams() throws Exception {
        try (PelixVerifier verifier = new PelixVerifier()) {
            VerificationResult result = verifier.verify(small, smallBlock, ROOT);
            assertTrue(result.isAuthentic(), result::toString);
            assertEquals(0, result.code());
            assertEquals(VerificationResult.of(0), result);

            assertTrue(verifier.verify(large, largeBlock, ROOT).isAuthentic());
            assertTrue(verifier.verify(new ByteArrayInputStream(large), largeBlock, ROOT).isAuthentic());
            assertTrue(verifier.verify(trickle(large, 1000), largeBlock, ROOT).isAuthentic());
            assertTrue(verifier.verify(trickle(small, 1), smallBlock, ROOT).isAuthentic());
        }
    }

    @Test
    void emptyContentVerifies() throws Exception {
        byte[] block = TestBlocks.sign(new byte[0]);
        try (PelixVerifier verifier = new PelixVerifier()) {
            assertTrue(verifier.verify(new byte[0], block, ROOT).isAuthentic());
            assertTrue(verifier.verify(InputStream.nullInputStream(), block, ROOT).isAuthentic());
        }
    }

    @Test
    void forgeriesAreRejectedWithCodeAndReason() throws Exception {
        try (PelixVerifier verifier = new PelixVerifier()) {
            VerificationResult content = verifier.verify(TestBlocks.flipped(large, LARGE - 1), largeBlock, ROOT);
            assertFalse(content.isAuthentic());
            assertEquals(14, content.code());
            assertEquals("code 14: the signature does not match this content and signature block",
                    content.toString());

            byte[] badCertificate = TestBlocks.flipped(smallBlock, TestBlocks.lastCertificateByte(smallBlock));
            VerificationResult certificate = verifier.verify(small, badCertificate, ROOT);
            assertEquals(7, certificate.code());
            assertTrue(certificate.reason().contains("root key"), certificate::reason);

            assertEquals(4, verifier.verify(small, TestBlocks.flipped(smallBlock, 1), ROOT).code());
            assertEquals(1, verifier.verify(small, new byte[0], ROOT).code());
            assertEquals(7, verifier.verify(small, smallBlock, 3).code());
            assertThrows(NullPointerException.class, () -> verifier.verify(small, null, ROOT));
        }
    }

    @ParameterizedTest(name = "fails after {0} bytes")
    @ValueSource(ints = {0, 1, PelixVerifier.CHUNK_SIZE, LARGE - 1})
    void aStreamFailingMidwayDropsItsContextAndRethrows(int failAfter) throws Exception {
        try (PelixVerifier verifier = new PelixVerifier()) {
            IOException thrown = assertThrows(IOException.class,
                    () -> verifier.verify(new TrickleStream(large, 5000, failAfter, null), largeBlock, ROOT));
            assertEquals("connection lost", thrown.getMessage());

            IllegalStateException bug = new IllegalStateException("decoder bug");
            assertSame(bug, assertThrows(IllegalStateException.class,
                    () -> verifier.verify(new TrickleStream(large, 5000, failAfter, bug), largeBlock, ROOT)));

            assertTrue(verifier.verify(new ByteArrayInputStream(large), largeBlock, ROOT).isAuthentic());
        }
    }

    /** Honest for `honestBytes`, then claims `claimed` bytes for the next read. */
    private static final class LyingStream extends FilterInputStream {
        private final long honestBytes;
        private final int claimed;
        private long delivered;
        boolean lied;
        boolean readAfterLie;

        LyingStream(byte[] data, long honestBytes, int claimed) {
            super(new ByteArrayInputStream(data));
            this.honestBytes = honestBytes;
            this.claimed = claimed;
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            if (lied) {
                readAfterLie = true;
                return -1; // ends a reader that goes on after the lie
            }
            if (delivered >= honestBytes) {
                lied = true;
                return claimed == Integer.MIN_VALUE ? len + 1 : claimed;
            }
            int n = super.read(b, off, (int) Math.min(len, honestBytes - delivered));
            delivered += Math.max(n, 0);
            return n;
        }
    }

    @ParameterizedTest(name = "claims {1} after {0} bytes")
    @CsvSource({
        "0, -2147483648", // one byte more than asked for
        "0, 1073741824",
        "0, -2",
        "4096, -2147483648", // midway through a chunk
        "4096, 1073741824",
        "10000, -5",
        "10000, -2147483648",
        "0, 0", // nothing read for a request of some bytes: a caller would spin
        "10000, 0",
    })
    void aStreamClaimingACountItWasNotAskedForIsRefused(long honestBytes, int claimed) throws Exception {
        try (PelixVerifier verifier = new PelixVerifier()) {
            LyingStream stream = new LyingStream(large, honestBytes, claimed);
            IOException thrown = assertThrows(IOException.class, () -> verifier.verify(stream, largeBlock, ROOT));
            assertTrue(thrown.getMessage().contains("returned"), thrown::getMessage);
            assertFalse(stream.readAfterLie, "read on after the lie");
            assertTrue(verifier.verify(new ByteArrayInputStream(large), largeBlock, ROOT).isAuthentic());
        }
    }

    @ParameterizedTest(name = "{0} bytes")
    @ValueSource(ints = {0, 1, PelixVerifier.CHUNK_SIZE - 1, PelixVerifier.CHUNK_SIZE,
        PelixVerifier.CHUNK_SIZE + 1, Integer.MAX_VALUE - PelixVerifier.CHUNK_SIZE + 1,
        Integer.MAX_VALUE - PelixVerifier.CHUNK_SIZE + 2, Integer.MAX_VALUE - 8, Integer.MAX_VALUE})
    void chunksCoverAnyArrayExactlyOnceWithoutWrapping(int total) {
        long[] next = {0};
        int[] chunks = {0};
        PelixVerifier.forEachChunk(total, (offset, length) -> {
            assertEquals(next[0], offset, "chunks are contiguous");
            assertTrue(length > 0 && length <= PelixVerifier.CHUNK_SIZE, "length " + length);
            assertTrue((long) offset + length <= total, "past the end");
            next[0] += length;
            chunks[0]++;
        });
        assertEquals(total, next[0]);
        assertEquals((total + (long) PelixVerifier.CHUNK_SIZE - 1) / PelixVerifier.CHUNK_SIZE, chunks[0]);
    }

    @ParameterizedTest(name = "{0} bytes")
    @ValueSource(ints = {PelixVerifier.DIRECT_LIMIT, PelixVerifier.DIRECT_LIMIT + 1})
    void arraysEitherSideOfTheDirectLimitVerify(int length) throws Exception {
        // The first goes across in one call (read natively in several
        // pieces), the second in copied chunks.
        byte[] content = TestBlocks.content(length);
        byte[] block = TestBlocks.sign(content);
        try (PelixVerifier verifier = new PelixVerifier()) {
            assertTrue(verifier.verify(content, block, ROOT).isAuthentic());
            assertEquals(14, verifier.verify(TestBlocks.flipped(content, length - 1), block, ROOT).code());
        }
    }

    @Test
    void anArrayWhoseLastChunkEndsNearTheIntLimitVerifies() throws Exception {
        // The smallest length whose last chunk ends within one chunk of 2^31.
        int length = Integer.MAX_VALUE - PelixVerifier.CHUNK_SIZE + 2;
        Assumptions.assumeTrue(Runtime.getRuntime().maxMemory() > length + (512L << 20),
                "needs a heap of 2.5 GiB");
        byte[] huge;
        try {
            huge = new byte[length];
        } catch (OutOfMemoryError e) {
            Assumptions.abort("no room for a 2 GiB array");
            return;
        }
        huge[length - 1] = 1;
        byte[] block = TestBlocks.sign(huge);
        try (PelixVerifier verifier = new PelixVerifier()) {
            assertTrue(verifier.verify(huge, block, ROOT).isAuthentic());
        }
    }

    @Test
    void manyVerificationsLeaveNoContextBehind() throws Exception {
        // A context leaked per round would exhaust the library long before the end.
        try (PelixVerifier verifier = new PelixVerifier()) {
            for (int round = 0; round < 20_000; round++) {
                switch (round % 4) {
                    case 0:
                        assertTrue(verifier.verify(small, smallBlock, ROOT).isAuthentic());
                        break;
                    case 1:
                        assertEquals(14, verifier.verify(TestBlocks.flipped(small, 0), smallBlock, ROOT).code());
                        break;
                    case 2:
                        assertThrows(IOException.class, () -> verifier.verify(
                                new TrickleStream(small, 1000, 2000, null), smallBlock, ROOT));
                        break;
                    default:
                        assertEquals(7, verifier.verify(small, smallBlock, 1).code());
                        break;
                }
            }
        }
    }

    @Test
    void libraryLivesAsLongAsAnyVerifier() throws Exception {
        PelixVerifier first = new PelixVerifier();
        PelixVerifier second = new PelixVerifier();
        first.close();
        first.close();
        assertThrows(IllegalStateException.class, () -> first.verify(small, smallBlock, ROOT));
        assertTrue(second.verify(small, smallBlock, ROOT).isAuthentic());
        second.close();

        try (PelixVerifier again = new PelixVerifier()) {
            assertTrue(again.verify(small, smallBlock, ROOT).isAuthentic());
            assertEquals("R3A002", PelixVerifier.versionLabel());
        }
    }

    @Test
    void verifiersCanBeSharedBetweenThreads() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try (PelixVerifier verifier = new PelixVerifier()) {
            List<Future<Integer>> results = new ArrayList<>();
            for (int task = 0; task < 8; task++) {
                final boolean tampered = task % 2 == 1;
                results.add(pool.submit(() -> {
                    int failures = 0;
                    for (int i = 0; i < 100; i++) {
                        byte[] content = tampered ? TestBlocks.flipped(large, i) : large;
                        int code = verifier.verify(trickle(content, 7000), largeBlock, ROOT).code();
                        failures += code == (tampered ? 14 : 0) ? 0 : 1;
                    }
                    return failures;
                }));
            }
            for (Future<Integer> result : results) {
                assertEquals(0, result.get());
            }
        } finally {
            pool.shutdown();
        }
    }

    /**
     * Code elsewhere in the app may close the library through the public
     * native methods while verifications run on other threads. The close waits
     * for the calls in flight, and calls that start while it is closed fail
     * as without initialisation: the verifications then throw or come back
     * not authentic, but nothing crashes, and a bad block never passes.
     * Bounded in rounds: each task verifies a fixed number of times, the
     * cycler closes a fixed number of times.
     */
    @Test
    void closingTheLibraryUnderRunningVerificationsBreaksNothing() throws Exception {
        byte[] badBlock = TestBlocks.flipped(smallBlock, smallBlock.length - 1);
        int rounds = 300;
        int cycles = 2000;
        ExecutorService pool = Executors.newFixedThreadPool(6);
        try (PelixVerifier verifier = new PelixVerifier()) {
            List<Future<Integer>> tasks = new ArrayList<>();
            for (int task = 0; task < 5; task++) {
                final int kind = task % 3;
                tasks.add(pool.submit(() -> {
                    int badPassed = 0;
                    for (int i = 0; i < rounds; i++) {
                        boolean bad = i % 2 == 1;
                        byte[] block = bad ? badBlock : smallBlock;
                        int code;
                        try {
                            switch (kind) {
                                case 0:
                                    code = verifier.verify(small, block, ROOT).code();
                                    break;
                                case 1:
                                    code = verifier.verify(trickle(small, 1000), block, ROOT).code();
                                    break;
                                default:
                                    code = rawVerify(small, block);
                                    break;
                            }
                        } catch (PelixException e) {
                            continue; // a hash context refused: the library was closed
                        }
                        badPassed += bad && code == 0 ? 1 : 0;
                    }
                    return badPassed;
                }));
            }
            Future<?> cycler = pool.submit(() -> {
                for (int c = 0; c < cycles; c++) {
                    assertEquals(0, PelixNativeAccessorBase.Sec_Pelix_Lib_Init(0, 0));
                    Thread.yield();
                    assertEquals(0, PelixNativeAccessorBase.Sec_Pelix_Lib_Close());
                }
                return null;
            });
            cycler.get();
            for (Future<Integer> task : tasks) {
                assertEquals(0, task.get(), "a bad block passed");
            }
        } finally {
            pool.shutdown();
        }
        // The cycler may have left the library open after the verifier
        // closed: close it, as the other tests expect.
        PelixNativeAccessorBase.Sec_Pelix_Lib_Close();
    }

    /** One verification through the native methods themselves; throws when no context opens. */
    private static int rawVerify(byte[] content, byte[] block) {
        int[] handle = new int[1];
        int code = PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0);
        if (code != 0) {
            throw new PelixException("Sec_Pelix_Hash_Init", code);
        }
        code = PelixNativeAccessorBase.Sec_Pelix_Hash_Update(handle[0], content, content.length);
        if (code != 0) {
            PelixNativeAccessorBase.Sec_Pelix_Hash_Final(handle[0]);
            throw new PelixException("Sec_Pelix_Hash_Update", code);
        }
        code = PelixNativeAccessorBase.Sec_Pelix_VerifySignature(block, block.length, handle[0], ROOT);
        if (code == -1 || code == -3) {
            PelixNativeAccessorBase.Sec_Pelix_Hash_Final(handle[0]);
        }
        return code;
    }

    @Test
    void reasonsCoverEveryCode() {
        for (int code = -3; code <= 15; code++) {
            assertFalse(VerificationResult.of(code).reason().startsWith("unknown"), "code " + code);
        }
        assertEquals("unknown result code", VerificationResult.of(99).reason());
        assertFalse(VerificationResult.of(-2).isAuthentic());
    }
}
