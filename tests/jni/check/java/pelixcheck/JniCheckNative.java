package pelixcheck;

/** The two native methods of the JNI-check library. */
final class JniCheckNative {
    static {
        System.load(System.getProperty("pelix.library.path"));
    }

    private JniCheckNative() {}

    static native int clean();

    static native int misuse();
}
