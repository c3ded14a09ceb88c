package com.brisquane.security.pelix;

import static com.brisquane.security.pelix.PelixNativeAccessorBase.Sec_Pelix_Get_Version_Label;
import static com.brisquane.security.pelix.PelixNativeAccessorBase.Sec_Pelix_Hash_Final;
import static com.brisquane.security.pelix.PelixNativeAccessorBase.Sec_Pelix_Hash_Init;
import static com.brisquane.security.pelix.PelixNativeAccessorBase.Sec_Pelix_Hash_Update;
import static com.brisquane.security.pelix.PelixNativeAccessorBase.Sec_Pelix_Lib_Close;
import static com.brisquane.security.pelix.PelixNativeAccessorBase.Sec_Pelix_Lib_Init;
import static com.brisquane.security.pelix.PelixNativeAccessorBase.Sec_Pelix_VerifySignature;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The raw native methods, called as the bridge's contract says (and outside it). */
class NativeAccessorTest {

    private static final int CONTENT_LENGTH = 10_000;
    private static byte[] content;
    private static byte[] block;

    @BeforeAll
    static void signContent() throws Exception {
        content = TestBlocks.content(CONTENT_LENGTH);
        block = TestBlocks.sign(content);
    }

    @BeforeEach
    void initialise() {
        Sec_Pelix_Lib_Close();
        assertEquals(0, Sec_Pelix_Lib_Init(0, 0));
    }

    @AfterEach
    void close() {
        assertEquals(0, Sec_Pelix_Lib_Close());
    }

    private static int open() {
        int[] handle = new int[1];
        assertEquals(0, Sec_Pelix_Hash_Init(handle, 0));
        assertNotEquals(0, handle[0]);
        return handle[0];
    }

    private static void feed(int handle, byte[] data, int chunk) {
        byte[] piece = new byte[chunk];
        for (int offset = 0; offset < data.length; offset += chunk) {
            int n = Math.min(chunk, data.length - offset);
            System.arraycopy(data, offset, piece, 0, n);
            assertEquals(0, Sec_Pelix_Hash_Update(handle, piece, n));
        }
    }

    private static int verify(int handle, byte[] signatureBlock) {
        return Sec_Pelix_VerifySignature(signatureBlock, signatureBlock.length, handle, 0);
    }

    @Test
    void versionLabelAndCloseWorkInEveryState() {
        Sec_Pelix_Lib_Close();
        assertEquals("R3A002", Sec_Pelix_Get_Version_Label());
        assertEquals(0, Sec_Pelix_Lib_Close());
        assertEquals(0, Sec_Pelix_Lib_Close());
        Sec_Pelix_Lib_Init(0, 0);
        assertEquals("R3A002", Sec_Pelix_Get_Version_Label());
    }

    @Test
    void hashInitBeforeLibInitGives4AndClearsTheHandle() {
        Sec_Pelix_Lib_Close();
        int[] handle = {77};
        assertEquals(4, Sec_Pelix_Hash_Init(handle, 0));
        assertEquals(0, handle[0]);
    }

    @Test
    void hashTypeOtherThan0Gives3AndLeavesTheHandle() {
        int[] handle = {77};
        assertEquals(3, Sec_Pelix_Hash_Init(handle, 1));
        assertEquals(77, handle[0]);
    }

    @Test
    void handle0AndEmptyUpdatesAreRefusedWith2() {
        byte[] data = {1, 2, 3};
        assertEquals(2, Sec_Pelix_Hash_Update(0, data, 3));
        assertEquals(2, Sec_Pelix_Hash_Final(0));

        // An empty update feeds nothing: the content still verifies.
        int handle = open();
        feed(handle, Arrays.copyOf(content, 100), 100);
        assertEquals(2, Sec_Pelix_Hash_Update(handle, data, 0));
        feed(handle, Arrays.copyOfRange(content, 100, CONTENT_LENGTH), 1000);
        assertEquals(0, verify(handle, block));
    }

    @Test
    void verifyWithHandle0Gives2AndLeavesOtherContextsAlone() {
        int handle = open();
        feed(handle, content, CONTENT_LENGTH);
        assertEquals(-2, verify(0, block));
        assertEquals(0, verify(handle, block));

        int dropped = open();
        assertEquals(-2, verify(0, block));
        assertEquals(0, Sec_Pelix_Hash_Final(dropped));
    }

    @Test
    void handlesThatNameNoOpenContextAreRefusedWith2() {
        byte[] data = {1, 2, 3};
        int discarded = open();
        int verified = open();
        int live = open();
        assertEquals(0, Sec_Pelix_Hash_Final(discarded));
        feed(verified, content, CONTENT_LENGTH);
        assertEquals(0, verify(verified, block));
        int[] wrong = {discarded, verified, live + 1, live ^ 0x400, 1, -1,
                       Integer.MIN_VALUE, Integer.MAX_VALUE};
        for (int handle : wrong) {
            assertEquals(2, Sec_Pelix_Hash_Update(handle, data, 3), "update " + handle);
            assertEquals(-2, verify(handle, block), "verify " + handle);
            assertEquals(2, Sec_Pelix_Hash_Final(handle), "discard " + handle);
        }
        feed(live, content, CONTENT_LENGTH);
        assertEquals(0, verify(live, block));

        int leftOpen = open();
        assertEquals(0, Sec_Pelix_Lib_Close());
        assertEquals(2, Sec_Pelix_Hash_Final(leftOpen));
        assertEquals(0, Sec_Pelix_Lib_Init(0, 0));
        assertEquals(2, Sec_Pelix_Hash_Update(leftOpen, data, 3));
    }

    @ParameterizedTest(name = "chunks of {0} bytes")
    @ValueSource(ints = {1, 7, 4096, CONTENT_LENGTH})
    void contentFedInAnyChunksVerifies(int chunk) {
        int handle = open();
        feed(handle, content, chunk);
        assertEquals(0, verify(handle, block));
    }

    @Test
    void tamperedContentOrBlockIsRejected() {
        int handle = open();
        feed(handle, TestBlocks.flipped(content, 5000), CONTENT_LENGTH);
        assertEquals(14, verify(handle, block));

        handle = open();
        feed(handle, content, CONTENT_LENGTH);
        assertEquals(14, verify(handle, TestBlocks.flipped(block, block.length - 1)));

        handle = open();
        feed(handle, content, CONTENT_LENGTH);
        assertEquals(7, verify(handle, TestBlocks.flipped(block, TestBlocks.lastCertificateByte(block))));

        handle = open();
        feed(handle, content, CONTENT_LENGTH);
        assertEquals(7, Sec_Pelix_VerifySignature(block, block.length, handle, 1), "root key id 1");
    }

    @Test
    void arraysOutsideTheContractAreRefusedWithMinus1AndNothingChanges() {
        assertEquals(-1, Sec_Pelix_Hash_Init(null, 0));
        assertEquals(-1, Sec_Pelix_Hash_Init(new int[0], 0));

        int handle = open();
        byte[] data = {9, 9, 9};
        int[][] badUpdates = {{-1}, {4}, {Integer.MIN_VALUE}, {Integer.MAX_VALUE}};
        assertEquals(-1, Sec_Pelix_Hash_Update(handle, null, 0));
        for (int[] length : badUpdates) {
            assertEquals(-1, Sec_Pelix_Hash_Update(handle, data, length[0]), "length " + length[0]);
        }
        feed(handle, content, CONTENT_LENGTH);

        int[] badBlockLengths = {-1, block.length + 1, Integer.MIN_VALUE};
        assertEquals(-1, Sec_Pelix_VerifySignature(null, 0, handle, 0));
        for (int length : badBlockLengths) {
            assertEquals(-1, Sec_Pelix_VerifySignature(block, length, handle, 0), "length " + length);
        }
        // Nothing was fed and the context stayed open through every refusal.
        assertEquals(0, verify(handle, block));
    }

    @Test
    void bufferPairsFollowThePointerWidth() {
        Sec_Pelix_Lib_Close();
        // Either half zero selects the heap.
        assertEquals(0, Sec_Pelix_Lib_Init(0x1000, 0));
        assertEquals(0, Sec_Pelix_Lib_Close());
        assertEquals(0, Sec_Pelix_Lib_Init(0, 4096));
        assertEquals(0, Sec_Pelix_Lib_Close());

        if (!"64".equals(System.getProperty("sun.arch.data.model"))) {
            return; // a 32-bit JVM would hand the pair on as a real buffer
        }
        // A Java int cannot name a native buffer here: refused, nothing made.
        assertEquals(2, Sec_Pelix_Lib_Init(0x10000, 4096));
        int[] handle = {5};
        assertEquals(4, Sec_Pelix_Hash_Init(handle, 0));
        // Also while initialised; the context in place stays.
        assertEquals(0, Sec_Pelix_Lib_Init(0, 0));
        assertEquals(2, Sec_Pelix_Lib_Init(0x10000, 4096));
        int live = open();
        assertEquals(0, Sec_Pelix_Hash_Final(live));
    }
}
