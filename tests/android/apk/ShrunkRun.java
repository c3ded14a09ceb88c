package com.brisquane.security.pelix.apkcheck;

import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Runs the check app's class from the shrunk jar, against the library:
 * onCreate must show the version label, and verify must give the expected
 * verdicts on authentic and on changed content.
 *
 *   ShrunkRun LABEL CONTENT CHANGED_CONTENT BLOCK AUTHENTIC_CODE CHANGED_CODE
 */
public final class ShrunkRun {
    public static void main(String[] args) throws Exception {
        VerifyActivity activity = new VerifyActivity();
        activity.onCreate(null);
        String failure = null;
        if (!args[0].equals(String.valueOf(activity.getTitle()))) {
            failure = "onCreate showed '" + activity.getTitle() + "', not the label " + args[0];
        }
        byte[] block = Files.readAllBytes(Paths.get(args[3]));
        int authentic = VerifyActivity.verify(Files.readAllBytes(Paths.get(args[1])), block);
        int changed = VerifyActivity.verify(Files.readAllBytes(Paths.get(args[2])), block);
        System.out.println("shrunk run: label " + activity.getTitle() + ", authentic content "
                + authentic + ", changed content " + changed);
        if (authentic != Integer.parseInt(args[4])) {
            failure = "authentic content gave " + authentic + ", not " + args[4];
        } else if (changed != Integer.parseInt(args[5])) {
            failure = "changed content gave " + changed + ", not " + args[5];
        }
        if (failure != null) {
            System.err.println("shrunk run: " + failure);
            System.exit(1);
        }
    }
}
