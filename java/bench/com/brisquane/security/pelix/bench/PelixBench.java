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
 *   <li>a whole verification of 1 KiB, 64 KiB and 1 MiB of content against
 *       the same checks done with CertificateFactory, Signature SHA1withRSA
 *       and MessageDigest: through the bare bridge (hash init, one update,
 *       verify), and through {@link PelixVerifier} from the array and from a
 *       stream, and the stream's speed against the array's;</li>
 *   <li>whole verifications of 1 KiB on 1, 2 and 3 threads through one
 *       {@link PelixVerifier}, through the bare bridge and with the JDK's
 *       classes, each against linear scaling from its own one-thread figure
 *       (pin the JVM to at least three CPUs for it).</li>
 * </ul>
 * Each comparison alternates its candidates for several rounds and prints the
 * ratio's median with its lowest and highest round. The library's log lines
 * follow {@code PELIX_LOG} (see {@link PelixNativeAccessorBase}), which the
 * header names. System properties: {@code pelix.library.path},
 * {@code pelix.pki.dir}, and {@code pelix.bench.seconds} (time per
 * measurement, default 1). Arguments name the parts to run ({@code hashing},
 * {@code verification}, {@code scaling}); none runs them all.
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
        java.util.List<String> parts = args.length > 0 ? java.util.Arrays.asList(args)
                : java.util.Arrays.asList("hashing", "verification", "scaling");
        if (parts.contains("hashing")) {
            hashing(64 * 1024);
            hashing(1024 * 1024);
        }
        if (parts.contains("verification")) {
            verification(1024);
            verification(64 * 1024);
            verification(1024 * 1024);
        }
        if (parts.contains("scaling")) {
            scaling(1024);
        }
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
        System.out.printf("  stream against array        %8s      %s of the array's speed%n", "", ratio(ns[2], ns[3]));
    }

    /** Verifications per second on {@code threads} threads, all running {@code op} for SECONDS. */
    private static double throughput(int threads, Op op) throws Exception {
        java.util.concurrent.CountDownLatch start = new java.util.concurrent.CountDownLatch(1);
        long[] counts = new long[threads];
        Throwable[] failure = new Throwable[1];
        Thread[] workers = new Thread[threads];
        long[] window = new long[2];
        for (int t = 0; t < threads; t++) {
            final int id = t;
            workers[t] = new Thread(() -> {
                try {
                    start.await();
                    long end = window[1];
                    long n = 0;
                    while (System.nanoTime() < end) {
                        op.run();
                        n++;
                    }
                    counts[id] = n;
                } catch (Throwable e) {
                    synchronized (failure) {
                        failure[0] = e;
                    }
                }
            });
            workers[t].start();
        }
        window[0] = System.nanoTime();
        window[1] = window[0] + (long) (SECONDS * 1e9);
        start.countDown(); // publishes window to the workers
        long total = 0;
        for (int t = 0; t < threads; t++) {
            workers[t].join();
            total += counts[t];
        }
        if (failure[0] != null) {
            throw new IllegalStateException("a worker failed", failure[0]);
        }
        return total / SECONDS;
    }

    /**
     * Whole verifications on 1, 2 and 3 threads through one PelixVerifier,
     * and through the bare bridge, each thread with content of its own; the
     * thread counts alternate within each round. Printed: throughput on n
     * threads against n times that on one thread in the same round.
     */
    private static void scaling(int size) throws Exception {
        byte[] certificate = Files.readAllBytes(pki("signer.cert.der"));
        PrivateKey signerKey = KeyFactory.getInstance("RSA")
                .generatePrivate(new PKCS8EncodedKeySpec(pemBody("signer.key.pem")));
        byte[] content = new byte[size];
        new Random(3).nextBytes(content);
        byte[] block = BlockWriter.sign(content, certificate, signerKey);
        PublicKey rootKey = KeyFactory.getInstance("RSA")
                .generatePublic(new X509EncodedKeySpec(pemBody("live-root.pub.pem")));
        Op viaJdk = () -> {
            if (!jdkVerify(content, block, rootKey)) {
                throw new IllegalStateException("JDK check failed");
            }
        };
        PelixVerifier verifier = new PelixVerifier();
        Op viaVerifier = () -> {
            if (!verifier.verify(content, block, 0).isAuthentic()) {
                throw new IllegalStateException("not authentic");
            }
        };
        Op viaBridge = () -> {
            int[] handle = new int[1];
            check(PelixNativeAccessorBase.Sec_Pelix_Hash_Init(handle, 0), "Sec_Pelix_Hash_Init");
            check(PelixNativeAccessorBase.Sec_Pelix_Hash_Update(handle[0], content, content.length), "update");
            check(PelixNativeAccessorBase.Sec_Pelix_VerifySignature(block, block.length, handle[0], 0), "verify");
        };
        int cpus = Runtime.getRuntime().availableProcessors();
        System.out.printf("%nWhole verifications of %d KiB on several threads (%d CPUs available; of linear:"
                + " median (min-max) of the rounds)%n", size >> 10, cpus);
        String[] names = {"PelixVerifier", "bridge", "JDK classes"};
        Op[] ops = {viaVerifier, viaBridge, viaJdk};
        double[][][] perSecond = new double[ops.length][3][ROUNDS];
        for (Op op : ops) {
            throughput(3, op); // warm-up
        }
        // Each round runs every op on 1, 2 and 3 threads, in an order that
        // turns round by round, so that load from outside hits them alike.
        for (int round = 0; round < ROUNDS; round++) {
            for (int step = 0; step < 3 * ops.length; step++) {
                int k = (step + round) % ops.length;
                int threads = 1 + (step / ops.length + round) % 3;
                perSecond[k][threads - 1][round] = throughput(threads, ops[k]);
            }
        }
        for (int k = 0; k < ops.length; k++) {
            double[] linear = new double[ROUNDS];
            for (int threads = 2; threads <= 3; threads++) {
                for (int round = 0; round < ROUNDS; round++) {
                    linear[round] = threads * perSecond[k][0][round];
                }
                System.out.printf("  %-14s %d threads %9.0f/s   1 thread %9.0f/s   %s of linear%n", names[k], threads,
                        median(perSecond[k][threads - 1]), median(perSecond[k][0]),
                        ratio(perSecond[k][threads - 1], linear));
            }
        }
        verifier.close();
    }

    /** The JDK's objects for the checks, made once per thread, as a careful JDK caller would: only the checks are timed. */
    private static final class JdkChecker {
        final CertificateFactory certificates;
        final Signature chain;
        final Signature signature;
        final MessageDigest sha1;

        JdkChecker() throws Exception {
            certificates = CertificateFactory.getInstance("X.509");
            chain = Signature.getInstance("SHA1withRSA");
            signature = Signature.getInstance("SHA1withRSA");
            sha1 = MessageDigest.getInstance("SHA-1");
        }
    }

    private static final ThreadLocal<JdkChecker> JDK = ThreadLocal.withInitial(() -> {
        try {
            return new JdkChecker();
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    });

    /** The library's checks, done with the JDK: certificate under the root key, then the block's signature. */
    private static boolean jdkVerify(byte[] content, byte[] block, PublicKey rootKey) throws Exception {
        JdkChecker jdk = JDK.get();
        CertificateFactory certificates = jdk.certificates;
        Signature chain = jdk.chain;
        Signature signature = jdk.signature;
        MessageDigest sha1 = jdk.sha1;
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
