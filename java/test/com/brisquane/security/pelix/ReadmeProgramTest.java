package com.brisquane.security.pelix;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The Java program of USING.md, compiled from that text and run in
 * virtual machines of its own: its verdicts, where the library's log lines go
 * for each PELIX_LOG, and every way of naming the library to load.
 */
class ReadmeProgramTest {

    private static final String LINES = "I/[PELIX Lib] : LIVE\nI/[PELIX Lib] : RESULT OK\n";

    @TempDir
    static Path work;
    private static Path classes;
    private static Path content;
    private static Path block;
    private static Path tampered;
    private static File library;

    @BeforeAll
    static void compileTheReadmeProgram() throws Exception {
        String readme = Files.readString(Path.of(property("pelix.using.doc")));
        Matcher program = Pattern.compile("```java\n(.*?)```", Pattern.DOTALL).matcher(readme);
        assertTrue(program.find(), "USING.md has no Java program");
        Matcher name = Pattern.compile("public class (\\w+)").matcher(program.group(1));
        assertTrue(name.find(), "the program of USING.md declares no public class");
        Path source = work.resolve("src").resolve(name.group(1) + ".java");
        Files.createDirectories(source.getParent());
        Files.writeString(source, program.group(1));
        classes = Files.createDirectories(work.resolve("classes"));
        JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        assertEquals(0, javac.run(null, null, null, "-Xlint:all", "-Werror",
                "-cp", property("pelix.test.class.path"), "-d", classes.toString(),
                source.toString()), "the program of USING.md does not compile");
        mainClass = name.group(1);

        byte[] bytes = TestBlocks.content(100_000);
        content = Files.write(work.resolve("app.bin"), bytes);
        block = Files.write(work.resolve("app.bin.sig"), TestBlocks.sign(bytes));
        tampered = Files.write(work.resolve("tampered.bin"), TestBlocks.flipped(bytes, 99_999));
        library = new File(property("pelix.library.path")).getAbsoluteFile();
    }

    private static String mainClass;

    private static String property(String name) {
        String value = System.getProperty(name);
        if (value == null) {
            throw new IllegalStateException("system property " + name + " is not set");
        }
        return value;
    }

    private static final class Run {
        int status;
        String out;
        String err;
    }

    /** Runs the program of USING.md on one file and block in a new virtual machine. */
    private static Run run(String libraryPath, File directory, Map<String, String> env, Path file)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-Dpelix.library.path=" + libraryPath);
        command.add("-cp");
        command.add(property("pelix.test.class.path") + File.pathSeparator + classes);
        command.add(mainClass);
        command.add(file.toString());
        command.add(block.toString());
        ProcessBuilder builder = new ProcessBuilder(command).directory(directory);
        builder.environment().remove("PELIX_LOG");
        builder.environment().putAll(env);
        Path out = Files.createTempFile(work, "out", ".txt");
        Path err = Files.createTempFile(work, "err", ".txt");
        builder.redirectOutput(out.toFile()).redirectError(err.toFile());
        Run run = new Run();
        run.status = builder.start().waitFor();
        run.out = Files.readString(out, StandardCharsets.UTF_8);
        run.err = Files.readString(err, StandardCharsets.UTF_8);
        return run;
    }

    private static Run run(Map<String, String> env, Path file) throws Exception {
        return run(library.getPath(), work.toFile(), env, file);
    }

    @Test
    void theProgramGivesTheVerdictAndItsReason() throws Exception {
        Run good = run(Map.of(), content);
        assertEquals(0, good.status, good.err);
        assertEquals(VerificationResult.of(0) + "\n", good.out);

        Run bad = run(Map.of(), tampered);
        assertEquals(1, bad.status, bad.err);
        assertEquals(VerificationResult.of(VerificationResult.BAD_SIGNATURE) + "\n", bad.out);
    }

    @Test
    void logLinesGoWherePelixLogSays() throws Exception {
        assertEquals(LINES, run(Map.of(), content).err);
        assertEquals("", run(Map.of("PELIX_LOG", "off"), content).err);

        Path log = work.resolve("pelix.log");
        Files.writeString(log, "earlier\n");
        Run toFile = run(Map.of("PELIX_LOG", log.toString()), content);
        assertEquals(0, toFile.status, toFile.err);
        assertEquals("", toFile.err);
        assertEquals("earlier\n" + LINES, Files.readString(log));
    }

    @Test
    void theLibraryIsFoundByItsFileOrItsFolder() throws Exception {
        File folder = library.getParentFile();
        String[][] cases = {
            // property value, working directory
            {library.getPath(), work.toString()},
            {folder.getPath(), work.toString()},
            {library.getName(), folder.getPath()},
            {".", folder.getPath()},
        };
        for (String[] c : cases) {
            Run run = run(c[0], new File(c[1]), Map.of("PELIX_LOG", "off"), content);
            assertEquals(0, run.status, c[0] + " from " + c[1] + ": " + run.err);
        }

        Path empty = Files.createDirectories(work.resolve("empty"));
        Run missing = run(empty.toString(), work.toFile(), Map.of(), content);
        assertTrue(missing.status != 0);
        assertTrue(missing.err.contains("pelix.library.path names the folder " + empty
                + ", which holds no " + System.mapLibraryName("PelixJniNative")), missing.err);
        assertFalse(missing.err.contains("Is a directory"), missing.err);
        assertFalse(missing.err.contains("stack guard"), missing.err);
    }
}
