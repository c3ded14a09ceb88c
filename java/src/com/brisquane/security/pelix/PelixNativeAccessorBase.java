package com.brisquane.security.pelix;

import java.io.File;

/**
 * The native methods of {@code libPelixJniNative}, one for each entry point of
 * the library's Java bridge.
 *
 * <p>These are the raw calls, with the library's own calling discipline; most
 * code should use {@link PelixVerifier} instead, which keeps that discipline
 * for its callers. The order the native side expects:
 * <ol>
 *   <li>{@link #Sec_Pelix_Lib_Init} with 0 and 0 (the heap);</li>
 *   <li>for each item of content: {@link #Sec_Pelix_Hash_Init} with a
 *       one-element array and hash type 0, {@link #Sec_Pelix_Hash_Update} once
 *       per chunk, then {@link #Sec_Pelix_VerifySignature} with the content's
 *       signature block;</li>
 *   <li>{@link #Sec_Pelix_Hash_Final} only to drop a hash context that is not
 *       going to be verified, or that a verification left open (results -1,
 *       -2 from the length query, -3);</li>
 *   <li>{@link #Sec_Pelix_Lib_Close} once every hash context is closed.</li>
 * </ol>
 *
 * <p>The library takes no locks on its calls, and a hash handle is used by one
 * thread at a time. Closing waits until the native calls running on other
 * threads have returned; calls made while the library is closed or closing
 * fail as without initialisation.
 *
 * <p>Loading: the class loads the library with
 * {@code System.loadLibrary("PelixJniNative")}, or, when the system property
 * {@value #LIBRARY_PATH_PROPERTY} is set, with {@code System.load} from the
 * library file it names, or from {@code libPelixJniNative.so} in the folder it
 * names (a relative path is taken from the working directory).
 *
 * <p>Log lines: every verification writes the library's two secure-mode lines,
 * "LIVE" and "RESULT OK". On Android they go to logcat. Elsewhere they go to
 * the process's standard error as {@code I/[PELIX Lib] : LIVE}, unless the
 * environment variable {@code PELIX_LOG} of the virtual machine's process
 * says otherwise: {@code off} drops them, an absolute path appends them to
 * that file when it is a regular file (made with mode 0600 if missing). The
 * library reads the variable once, before its first line, so it
 * must be set when the virtual machine is started, e.g.
 * {@code PELIX_LOG=off java -cp pelix.jar:. App}.
 */
public class PelixNativeAccessorBase {

    /** System property naming the library file, or its folder, to load instead of the library path's. */
    public static final String LIBRARY_PATH_PROPERTY = "pelix.library.path";

    /** The library's name for {@link System#loadLibrary}. */
    public static final String LIBRARY_NAME = "PelixJniNative";

    static {
        String path = System.getProperty(LIBRARY_PATH_PROPERTY);
        try {
            if (path != null && !path.isEmpty()) {
                System.load(libraryFile(path));
            } else {
                System.loadLibrary(LIBRARY_NAME);
            }
        } catch (UnsatisfiedLinkError e) {
            throw loadFailure(path, System.getProperty("java.library.path"), e);
        }
    }

    /**
     * The error to throw when the library cannot be loaded: what was tried,
     * why it failed, and the two ways of pointing at the library.
     *
     * @param path the value of {@value #LIBRARY_PATH_PROPERTY}, or null
     * @param libraryPath the value of {@code java.library.path}
     * @param cause the loader's own error
     * @return an error whose cause is {@code cause}
     */
    static UnsatisfiedLinkError loadFailure(String path, String libraryPath, UnsatisfiedLinkError cause) {
        String file = System.mapLibraryName(LIBRARY_NAME);
        String tried = path != null && !path.isEmpty()
                ? "cannot load " + file + " from -D" + LIBRARY_PATH_PROPERTY + "=" + path
                : "cannot find " + file + " on java.library.path (" + libraryPath + ")";
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(tried + ": " + cause.getMessage()
                + "; name the library's file or folder with -D" + LIBRARY_PATH_PROPERTY
                + "=PATH, or add its folder to -Djava.library.path");
        error.initCause(cause);
        return error;
    }

    /**
     * The absolute path of the library file that {@code path} names: the file
     * itself, or {@code libPelixJniNative.so} inside it when it is a folder.
     *
     * @throws UnsatisfiedLinkError for a folder that holds no library file
     */
    static String libraryFile(String path) {
        File file = new File(path).getAbsoluteFile();
        if (file.isDirectory()) {
            File inside = new File(file, System.mapLibraryName(LIBRARY_NAME));
            if (!inside.isFile()) {
                throw new UnsatisfiedLinkError(LIBRARY_PATH_PROPERTY + " names the folder " + file
                        + ", which holds no " + inside.getName());
            }
            return inside.getPath();
        }
        return file.getPath();
    }

    /** Only for subclasses: every method is static. */
    protected PelixNativeAccessorBase() {
    }

    /** Makes sure the native library is loaded; throws {@link UnsatisfiedLinkError} when it cannot be. */
    static void ensureLoaded() {
        // Running this method means the static initialiser has run.
    }

    /**
     * The library's version label ("R3A002"); works in every state.
     *
     * @return the label, or null if the native side could not make it
     */
    public static native String Sec_Pelix_Get_Version_Label();

    /**
     * Initialises the library memory context: over the heap for 0 and 0. A
     * nonzero pair names a native buffer for the arena method, which is only
     * possible where a native address fits a Java int (32-bit); elsewhere such
     * a pair is refused with 2, in every state, and nothing changes. Otherwise
     * a second call while initialised changes nothing and gives 0.
     *
     * @param bufferAddress address of a native buffer for the arena, or 0
     * @param bufferSize its size in bytes, or 0
     * @return 0, or 2 when the memory context cannot be made
     */
    public static native int Sec_Pelix_Lib_Init(int bufferAddress, int bufferSize);

    /**
     * Destroys the library memory context; every hash context must be closed
     * first. Native calls running on other threads are waited for; calls that
     * start once the close has begun fail as without initialisation.
     *
     * @return 0, always
     */
    public static native int Sec_Pelix_Lib_Close();

    /**
     * Opens a SHA-1 hash context and writes its handle into {@code handleOut[0]}.
     *
     * @param handleOut an array of at least one element
     * @param hashType must be 0
     * @return 0; 3 hashType not 0 (element unchanged); 4 library not
     *     initialised, 5 native failure (element set to 0); -1 null or empty array
     */
    public static native int Sec_Pelix_Hash_Init(int[] handleOut, int hashType);

    /**
     * Feeds the first {@code dataLength} bytes of {@code data} into a hash context.
     *
     * @param hashHandle the handle from {@link #Sec_Pelix_Hash_Init}
     * @param data the chunk of content
     * @param dataLength how many bytes of {@code data} to feed, from its start
     * @return 0; 2 handle 0 or length 0; 5 native failure; -1 null array, or a
     *     length below 0 or beyond the array. The context stays open in every case.
     */
    public static native int Sec_Pelix_Hash_Update(int hashHandle, byte[] data, int dataLength);

    /**
     * Discards a hash context that is not going to be verified.
     *
     * @param hashHandle the handle from {@link #Sec_Pelix_Hash_Init}
     * @return 0, or 2 for a handle of 0
     */
    public static native int Sec_Pelix_Hash_Final(int hashHandle);

    /**
     * Takes the content digest from the hash context and checks the first
     * {@code blockLength} bytes of {@code block}, the content's signature block,
     * against it.
     *
     * @param block the signature block
     * @param blockLength how many bytes of {@code block} to check, from its start
     * @param hashHandle the handle of the hash context the content went through
     * @param rootKeyId the root key identifier expected (0, the live root key)
     * @return 0 authentic; a positive code, the native verdict (the first check that
     *     failed); -1 null array or bad length (context untouched, still open);
     *     -2 the digest length cannot be had (context still open) or the digest
     *     cannot be taken (context closed); -3 no digest buffer (context still
     *     open). After 0 and every positive result the handle is dead.
     */
    public static native int Sec_Pelix_VerifySignature(byte[] block, int blockLength,
                                                       int hashHandle, int rootKeyId);
}
