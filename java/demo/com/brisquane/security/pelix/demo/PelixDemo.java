package com.brisquane.security.pelix.demo;

import com.brisquane.security.pelix.PelixVerifier;
import com.brisquane.security.pelix.VerificationResult;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Verifies files against their signature blocks through the Java API, the way
 * an app would: one {@link PelixVerifier}, each file streamed from disk.
 *
 * <pre>
 * java -Dpelix.library.path=/path/to/libPelixJniNative.so \
 *      -cp pelix.jar:pelix-demo.jar com.brisquane.security.pelix.demo.PelixDemo \
 *      CONTENT BLOCK [CONTENT BLOCK ...]
 * </pre>
 *
 * Prints one verdict per pair. Exit status: 0 when every file is authentic,
 * 1 when any is not, 2 for a usage error or an unreadable file.
 */
public final class PelixDemo {

    private PelixDemo() {
    }

    public static void main(String[] args) {
        if (args.length == 0 || args.length % 2 != 0) {
            System.err.println("usage: PelixDemo CONTENT BLOCK [CONTENT BLOCK ...]");
            System.exit(2);
        }
        int status = 0;
        System.out.println("library version " + PelixVerifier.versionLabel());
        try (PelixVerifier verifier = new PelixVerifier()) {
            for (int i = 0; i < args.length; i += 2) {
                Path content = Paths.get(args[i]);
                Path block = Paths.get(args[i + 1]);
                VerificationResult result;
                try (InputStream in = Files.newInputStream(content)) {
                    result = verifier.verify(in, Files.readAllBytes(block), PelixVerifier.LIVE_ROOT_KEY_ID);
                } catch (IOException e) {
                    System.err.println("cannot read " + e.getMessage());
                    status = 2;
                    continue;
                }
                String verdict = result.isAuthentic() ? "AUTHENTIC" : "REJECTED ";
                System.out.printf("%s  %s + %s  (code %d: %s)%n", verdict,
                        content.getFileName(), block.getFileName(), result.code(), result.reason());
                if (!result.isAuthentic() && status == 0) {
                    status = 1;
                }
            }
        }
        System.exit(status);
    }
}
