package com.brisquane.security.pelix.bench;

import com.brisquane.security.pelix.PelixNativeAccessorBase;
import com.brisquane.security.pelix.PelixVerifier;
import com.brisquane.security.pelix.blocks.BlockWriter;
import java.io.ByteArrayInputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.KeyFactory;
import java.security.MessageDigest;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.Signature;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.security.spec.PKCS8EncodedKeySpec;
import java.security.spec.X509EncodedKeySpec;
import java.util.Base64;
import java.util.Random;

/**
 * Speed of the Java bridge against the JDK's own classes, measured in one JVM:
 * <ul>
 *   <li>content hashing through {@code Sec_Pelix_Hash_Update} against
 *       {@code MessageDigest} SHA-1 on the same arrays, and the cost of a
 *       bridge call that only pins and releases the array (handle 0);</li>
 *   <li>a whole verification of 1 KiB and of 1 MiB of content against the
 *       same checks done with CertificateFactory, Signature SHA1withRSA and
 *       MessageDigest: through the bare bridge (hash init, one update,
 *       verify), and through {@link PelixVerifier} from the array and from a
 *       stream.</li>
 * </ul>
 * Each comparison alternates its candidates for several rounds and prints the
 * ratio's median with its lowest and highest round. The library's log lines
 * follow {@code PELIX_LOG} (see {@link PelixNativeAccessorBase}), which the
 * header names. System properties: {@code pelix.library.path},
 * {@code pelix.pki.dir}, and {@code pelix.bench.seconds} (time per
 * measurement, default 1).
 */
public final class PelixBench {

    private static final double SECONDS = Double.parseDouble(System.getProperty("pelix.bench.seconds", "1"));
    private static volatile long sink;

    private PelixBench() {
    }

    private interface Op {
        void run() throws Exception;
    }

    /**
     * Nanoseconds per run of `op`: warm up, size a batch that lasts about
     * SECONDS, and time it.
     */
    private static double measureOnce(Op op) throws Exception {
        long warmEnd = System.nanoTime() + (long) (SECONDS * 0.3e9);
        while (System.nanoTime() < warmEnd) {
            op.run();
        }
        long batch = 1;
        long elapsed;
        while (true) {
            long start = System.nanoTime();
            for (long i = 0; i < batch; i++) {
                op.run();
            }
            elapsed = System.nanoTime() - start;
            if (elapsed >= 50_000_000L) {
                break;
            }
            batch *= 2;
        }
        long runs = Math.max(1, (long) (batch * (SECONDS * 1e9) / elapsed));
        long start = System.nanoTime();
        for (long i = 0; i < runs; i++) {
            op.run();
        }
        return (double) (System.nanoTime() - start) / runs;
    }

    private static final int ROUNDS = 5;

    /**
     * Each op's nanoseconds per run in every round ({@code [op][round]}),
     * the ops alternating within each round so that drift hits them alike.
     */
    private static double[][] measure(Op... ops) throws Exception {
        double[][] ns = new double[ops.length][ROUNDS];
        for (int round = 0; round < ROUNDS; round++) {
            for (int i = 0; i < ops.length; i++) {
                ns[i][round] = measureOnce(ops[i]);
            }
        }
        return ns;
    }

    /** {@code reference / candidate}, round by round: "median (min-max)". */
    private static String ratio(double[] reference, double[] candidate) {
        double[] r = new double[ROUNDS];
        for (int i = 0; i < ROUNDS; i++) {
            r[i] = reference[i] / candidate[i];
        }
        java.util.Arrays.sort(r);
        return String.format("%.2f (%.2f-%.2f)", r[ROUNDS / 2], r[0], r[ROUNDS - 1]);
    }

    private static double median(double[] values) {
        double[] v = values.clone();
        java.util.Arrays.sort(v);
        return v[v.length / 2];
    }

    private static Path pki(String name) {
        return Paths.get(System.getProperty("pelix.pki.dir", "tests/pki"), name);
    }

    private static byte[] pemBody(String file) throws Exception {
        String pem = Files.readString(pki(file));
        return Base64.getDecoder().decode(pem.replaceAll("-----[A-Z ]+-----", "").replaceAll("\\s", ""));
    }

    public static void main(String[] args) throws Exception {
        String log = System.getenv("PELIX_LOG");
        System.out.printf("JVM %s %s, %.1f s per measurement, %d alternating rounds; log lines %s%n",
                System.getProperty("java.vm.name"), System.getProperty("java.version"), SECONDS, ROUNDS,
                log == null ? "on (PELIX_LOG unset)" : "PELIX_LOG=" + log);
        check(PelixNativeAccessorBase.Sec_Pelix_Lib_Init(0, 0), "Sec_Pelix_Lib_Init");
        hashing(64 * 1024);
        hashing(1024 * 1024);
        verification(1024);
        verification(1024 * 1024);
        check(PelixNativeAccessorBase.Sec_Pelix_Lib_Close(), "Sec_Pelix_Lib_Close");
    }

    private static void check(int code, String what) {
        if (code != 0) {
            throw new IllegalStateException(what + " gave " + code);
        }
    }

    private static void hashing(int chunk) throws Exception {
        byte[] data = new byte[chunk];
        new Random(1).nextBytes(data);
        MessageDigest md = MessageDigest.getInstance("SHA-1");
        int[] handle = new int[1];
        check(PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0), "Sec_Pelix_Hash_Init");
        double[][] ns = measure(
                () -> md.update(data),
                () -> check(PelixNativeAccessorBase.Sec_Pelix_Hash_Update(handle[0], data, data.length), "update"),
                // Handle 0: the array is pinned and released, the native side refuses at once.
                () -> sink += PelixNativeAccessorBase.Sec_Pelix_Hash_Update(0, data, data.length));
        check(PelixNativeAccessorBase.Sec_Pelix_Hash_Final(handle[0]), "Sec_Pelix_Hash_Final");
        sink += md.digest()[0];
        double jdk = median(ns[0]);
        double bridge = median(ns[1]);
        double pinOnly = median(ns[2]);

        double mb = chunk / 1048576.0;
        System.out.printf("%nSHA-1 over %d KiB chunks (medians; ratios: median (min-max) of the rounds)%n",
                chunk / 1024);
        System.out.printf("  MessageDigest.update        %8.0f MiB/s%n", mb / (jdk * 1e-9));
        System.out.printf("  Sec_Pelix_Hash_Update       %8.0f MiB/s   ratio %s of MessageDigest%n",
                mb / (bridge * 1e-9), ratio(ns[0], ns[1]));
        System.out.printf("  pin + release only          %8.1f us/call = %.0f%% of a bridge update%n",
                pinOnly / 1e3, 100 * pinOnly / bridge);
        System.out.printf("  bridge without the pinning  ratio %.2f of MessageDigest%n",
                jdk / (bridge - pinOnly));
    }

    private static void verification(int size) throws Exception {
        byte[] certificate = Files.readAllBytes(pki("signer.cert.der"));
        PrivateKey signerKey = KeyFactory.getInstance("RSA")
                .generatePrivate(new PKCS8EncodedKeySpec(pemBody("signer.key.pem")));
        PublicKey rootKey = KeyFactory.getInstance("RSA")
                .generatePublic(new X509EncodedKeySpec(pemBody("live-root.pub.pem")));
        byte[] content = new byte[size];
        new Random(2).nextBytes(content);
        byte[] block = BlockWriter.sign(content, certificate, signerKey);

        int[] handle = new int[1];
        Op bridge = () -> {
            check(PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0), "Sec_Pelix_Hash_Init");
            check(PelixNativeAccessorBase.Sec_Pelix_Hash_Update(handle[0], content, content.length), "update");
            check(PelixNativeAccessorBase.Sec_Pelix_VerifySignature(block, block.length, handle[0], 0), "verify");
        };
        Op jdk = () -> {
            if (!jdkVerify(content, block, rootKey)) {
                throw new IllegalStateException("JDK check failed");
            }
        };
        jdk.run();
        PelixVerifier verifier = new PelixVerifier(); // shares the context opened in main
        Op array = () -> {
            if (!verifier.verify(content, block, 0).isAuthentic()) {
                throw new IllegalStateException("not authentic");
            }
        };
        Op stream = () -> {
            if (!verifier.verify(new ByteArrayInputStream(content), block, 0).isAuthentic()) {
                throw new IllegalStateException("not authentic");
            }
        };
        double[][] ns = measure(jdk, bridge, array, stream);
        verifier.close();

        String what = size >= 1024 * 1024 ? (size >> 20) + " MiB" : (size >> 10) + " KiB";
        System.out.printf("%nWhole verification, %s of content (medians; times faster than the JDK:"
                + " median (min-max) of the rounds)%n", what);
        System.out.printf("  JDK classes                 %8.1f us%n", median(ns[0]) / 1e3);
        System.out.printf("  bridge                      %8.1f us   %s%n", median(ns[1]) / 1e3, ratio(ns[0], ns[1]));
        System.out.printf("  PelixVerifier (array)       %8.1f us   %s%n", median(ns[2]) / 1e3, ratio(ns[0], ns[2]));
        System.out.printf("  PelixVerifier (stream)      %8.1f us   %s%n", median(ns[3]) / 1e3, ratio(ns[0], ns[3]));
    }

    // Made once, as a careful JDK caller would: only the checks are timed.
    private static CertificateFactory certificates;
    private static Signature chain;
    private static Signature signature;
    private static MessageDigest sha1;

    /** The library's checks, done with the JDK: certificate under the root key, then the block's signature. */
    private static boolean jdkVerify(byte[] content, byte[] block, PublicKey rootKey) throws Exception {
        if (certificates == null) {
            certificates = CertificateFactory.getInstance("X.509");
            chain = Signature.getInstance("SHA1withRSA");
            signature = Signature.getInstance("SHA1withRSA");
            sha1 = MessageDigest.getInstance("SHA-1");
        }
        if (BlockWriter.be16(block, 0) != 1) {
            return false;
        }
        int area = BlockWriter.be16(block, 2);
        int certLength = BlockWriter.be16(block, 4);
        if (block[4 + area] != 1) {
            return false;
        }
        int sigLength = BlockWriter.be16(block, 5 + area);
        X509Certificate cert = (X509Certificate) certificates.generateCertificate(new ByteArrayInputStream(block, 6, certLength));
        if (!cert.getSubjectX500Principal().getName().contains("CN=Tarnwik")) {
            return false;
        }
        chain.initVerify(rootKey);
        chain.update(cert.getTBSCertificate());
        if (!chain.verify(cert.getSignature())) {
            return false;
        }
        byte[] contentDigest = sha1.digest(content);
        sha1.update(block, 0, area + 5);
        byte[] blockDigest = sha1.digest();
        signature.initVerify(cert.getPublicKey());
        signature.update(blockDigest);
        signature.update(contentDigest);
        return signature.verify(block, block.length - sigLength, sigLength);
    }
}
