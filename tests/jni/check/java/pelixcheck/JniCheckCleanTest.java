package pelixcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

/** Correct JNI use: the checked run stays silent and passes. */
class JniCheckCleanTest {
    @Test
    void cleanNativeMethod() {
        assertEquals(0, JniCheckNative.clean());
    }
}
