package com.brisquane.security.pelix;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** A library that cannot be loaded is reported with the two ways of naming it. */
class LoadingTest {

    @Test
    void theMessageSaysWhatWasTriedAndBothProperties() {
        UnsatisfiedLinkError cause = new UnsatisfiedLinkError("no PelixJniNative in java.library.path");
        String fix = "; name the library's file or folder with -Dpelix.library.path=PATH, "
                + "or add its folder to -Djava.library.path";
        String[][] cases = {
            {null, "cannot find libPelixJniNative.so on java.library.path (/a:/b): " + cause.getMessage() + fix},
            {"", "cannot find libPelixJniNative.so on java.library.path (/a:/b): " + cause.getMessage() + fix},
            {"/opt/x", "cannot load libPelixJniNative.so from -Dpelix.library.path=/opt/x: "
                    + cause.getMessage() + fix},
        };
        for (String[] c : cases) {
            UnsatisfiedLinkError error = PelixNativeAccessorBase.loadFailure(c[0], "/a:/b", cause);
            assertEquals(c[1], error.getMessage());
            assertSame(cause, error.getCause());
        }
    }

    /** Loads the class in a virtual machine of its own, where the library is missing. */
    @Test
    void aMissingLibraryFailsWithThatMessage(@TempDir Path dir) throws Exception {
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        for (List<String> properties : List.of(
                List.of("-Djava.library.path=" + dir),
                List.of("-Dpelix.library.path=" + dir.resolve("none.so"), "-Djava.library.path=" + dir))) {
            File output = dir.resolve("out.txt").toFile();
            List<String> command = new java.util.ArrayList<>(List.of(java));
            command.addAll(properties);
            command.addAll(List.of("-cp", System.getProperty("pelix.test.class.path"), Probe.class.getName()));
            Process process = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(output).start();
            assertEquals(3, process.waitFor(), () -> "exit status of " + command);
            String text = Files.readString(output.toPath(), StandardCharsets.UTF_8);
            assertTrue(text.contains("-Dpelix.library.path=PATH, or add its folder to -Djava.library.path"), text);
            assertTrue(text.contains(properties.size() == 1
                    ? "cannot find libPelixJniNative.so on java.library.path (" + dir + ")"
                    : "cannot load libPelixJniNative.so from -Dpelix.library.path=" + dir.resolve("none.so")),
                    text);
        }
    }

    /** Touches the class with the native methods; prints the error's message. */
    static final class Probe {
        public static void main(String[] args) {
            try {
                PelixNativeAccessorBase.ensureLoaded();
            } catch (UnsatisfiedLinkError e) {
                System.out.println(e.getMessage());
                System.exit(3);
            }
            System.exit(0);
        }
    }
}
