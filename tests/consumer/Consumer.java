import com.brisquane.security.pelix.PelixNativeAccessorBase;
import com.brisquane.security.pelix.PelixVerifier;
import com.brisquane.security.pelix.VerificationResult;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * A Java program from outside the project, run only against the installed
 * jar and library: the version label, a hash context fed and dropped through
 * the raw native methods, and, given a block and its content, a verification
 * through PelixVerifier.
 *
 * <p>Usage: {@code java Consumer [BLOCK CONTENT EXPECTED_CODE]...}
 */
public final class Consumer {
    private static int failures = 0;

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.err.println("Consumer: " + what);
            failures++;
        }
    }

    public static void main(String[] args) throws Exception {
        String label = PelixNativeAccessorBase.Sec_Pelix_Get_Version_Label();
        check("R3A002".equals(label), "version label " + label);

        check(PelixNativeAccessorBase.Sec_Pelix_Lib_Init(0, 0) == 0, "Lib_Init");
        int[] handle = new int[1];
        check(PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0) == 0 && handle[0] != 0,
              "Hash_Init");
        byte[] abc = "abc".getBytes(StandardCharsets.US_ASCII);
        check(PelixNativeAccessorBase.Sec_Pelix_Hash_Update(handle[0], abc, abc.length) == 0,
              "Hash_Update");
        check(PelixNativeAccessorBase.Sec_Pelix_Hash_Final(handle[0]) == 0, "Hash_Final");
        check(PelixNativeAccessorBase.Sec_Pelix_Lib_Close() == 0, "Lib_Close");

        for (int i = 0; i + 2 < args.length; i += 3) {
            byte[] block = Files.readAllBytes(Paths.get(args[i]));
            byte[] content = Files.readAllBytes(Paths.get(args[i + 1]));
            int expected = Integer.parseInt(args[i + 2]);
            try (PelixVerifier verifier = new PelixVerifier()) {
                VerificationResult result =
                    verifier.verify(content, block, PelixVerifier.LIVE_ROOT_KEY_ID);
                check(result.code() == expected,
                      args[i] + ": code " + result.code() + ", expected " + expected);
            }
        }

        if (failures != 0) {
            System.exit(1);
        }
        System.out.println("Consumer: label " + label + ", hash context and "
                           + (args.length / 3) + " verification(s) ok");
    }
}
