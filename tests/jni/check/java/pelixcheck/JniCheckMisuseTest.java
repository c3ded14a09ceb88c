package pelixcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

/** JNI misuse: the test itself passes, and the checked run must still fail. */
class JniCheckMisuseTest {
    @Test
    void misusingNativeMethod() {
        assertEquals(0, JniCheckNative.misuse());
    }
}
