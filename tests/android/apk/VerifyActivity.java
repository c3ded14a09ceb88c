package com.brisquane.security.pelix.apkcheck;

import android.app.Activity;
import android.os.Bundle;
import com.brisquane.security.pelix.PelixVerifier;

/**
 * The check app's one class as Java, for the JVM: VerifyActivity.smali is
 * the same class for the APK's classes.dex, and apk.sh requires the two to
 * have the same superclass, methods and calls. Shown on a device, it loads
 * the library and puts its version label in the title; verify is what a run
 * on this JVM calls after shrinking.
 */
public final class VerifyActivity extends Activity {
    /** The verdict on content against its block, with the live root key. */
    public static int verify(byte[] content, byte[] block) {
        PelixVerifier verifier = new PelixVerifier();
        try {
            return verifier.verify(content, block, PelixVerifier.LIVE_ROOT_KEY_ID).code();
        } finally {
            verifier.close();
        }
    }

    @Override
    protected void onCreate(Bundle savedInstanceState) {
        super.onCreate(savedInstanceState);
        setTitle(PelixVerifier.versionLabel());
    }
}
