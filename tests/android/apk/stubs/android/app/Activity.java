package android.app;

import android.os.Bundle;

/**
 * The few members of Android's Activity that the check app uses, for
 * compiling and shrinking its class and running it on this JVM. The title
 * is kept, so a run can read what the app showed.
 */
public class Activity {
    private CharSequence title;

    public Activity() {
    }

    protected void onCreate(Bundle savedInstanceState) {
    }

    public void setTitle(CharSequence title) {
        this.title = title;
    }

    public final CharSequence getTitle() {
        return title;
    }
}
