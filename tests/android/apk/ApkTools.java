import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.transform.TransformerFactory;
import javax.xml.transform.dom.DOMSource;
import javax.xml.transform.stream.StreamResult;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;

/**
 * What tests/android/apk.sh needs beside Debian's Android tools, which
 * lack it:
 *
 * <pre>
 *   lower DIR MAJOR              every class file under DIR above class-file
 *                                version MAJOR is set to MAJOR
 *   merge APP LIBRARY OUT        the library's manifest merged into the app's
 *   align IN OUT SO_ALIGN [SKEW] the archive rewritten with the data of each
 *                                stored .so at SKEW modulo SO_ALIGN (SKEW 0
 *                                unless given) and of every other stored
 *                                entry at a multiple of 4
 * </pre>
 *
 * Failures are printed as one line on standard error, exit status 1.
 */
public final class ApkTools {
    private static final String ANDROID = "http://schemas.android.com/apk/res/android";

    public static void main(String[] args) throws Exception {
        try {
            if (args.length == 3 && args[0].equals("lower")) {
                lower(Paths.get(args[1]), Integer.parseInt(args[2]));
            } else if (args.length == 4 && args[0].equals("merge")) {
                merge(new File(args[1]), new File(args[2]), new File(args[3]));
            } else if ((args.length == 4 || args.length == 5) && args[0].equals("align")) {
                align(args[1], args[2], Integer.parseInt(args[3]),
                        args.length == 5 ? Integer.parseInt(args[4]) : 0);
            } else {
                throw new Failure("usage: ApkTools lower DIR MAJOR | merge APP LIBRARY OUT"
                        + " | align IN OUT SO_ALIGN [SKEW]");
            }
        } catch (Failure e) {
            System.err.println(e.getMessage());
            System.exit(1);
        }
    }

    static final class Failure extends Exception {
        private static final long serialVersionUID = 1L;

        Failure(String message) {
            super(message);
        }
    }

    // ---- lower

    /**
     * A JDK's own classes as an older class-file version, for a class-file
     * reader that refuses newer ones. Only the version changes; the JDK's
     * classes use no construct that the lower version lacks and that such a
     * reader must understand to resolve members.
     */
    static void lower(Path dir, int major) throws IOException, Failure {
        List<Path> files;
        try (Stream<Path> walk = Files.walk(dir)) {
            files = walk.filter(p -> p.toString().endsWith(".class")).collect(Collectors.toList());
        }
        if (files.isEmpty()) {
            throw new Failure("lower: no class files under " + dir);
        }
        for (Path p : files) {
            try (RandomAccessFile f = new RandomAccessFile(p.toFile(), "rw")) {
                if (f.length() < 8 || f.readInt() != 0xCAFEBABE) {
                    throw new Failure("lower: " + p + " is not a class file");
                }
                f.seek(6);
                if (f.readUnsignedShort() > major) {
                    f.seek(6);
                    f.writeShort(major);
                }
            }
        }
    }

    // ---- merge

    /**
     * Merges a library's manifest into an app's the way the Android Gradle
     * plugin's merger treats what a library declares: the library's minimum
     * SDK must not be above the app's; its permissions, features and other
     * top-level declarations join the app's (once); the components in its
     * application element join the app's application element, with names
     * relative to the library's package made whole.
     */
    static void merge(File appFile, File libraryFile, File out) throws Exception {
        DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
        factory.setNamespaceAware(true);
        Document app = factory.newDocumentBuilder().parse(appFile);
        Document library = factory.newDocumentBuilder().parse(libraryFile);
        Element appRoot = app.getDocumentElement();
        Element libraryRoot = library.getDocumentElement();
        String libraryPackage = libraryRoot.getAttribute("package");
        if (!appRoot.getTagName().equals("manifest") || !libraryRoot.getTagName().equals("manifest")) {
            throw new Failure("merge: a manifest's root element is not <manifest>");
        }
        if (libraryPackage.isEmpty()) {
            throw new Failure("merge: the library's manifest names no package");
        }
        if (libraryPackage.equals(appRoot.getAttribute("package"))) {
            throw new Failure("merge: the library's package " + libraryPackage + " is the app's own");
        }
        int appMin = minSdk(appRoot, "the app");
        int libraryMin = minSdk(libraryRoot, "the library");
        if (libraryMin > appMin) {
            throw new Failure("merge: uses-sdk:minSdkVersion " + appMin
                    + " cannot be smaller than version " + libraryMin + " declared in library "
                    + libraryPackage);
        }
        Element appApplication = child(appRoot, "application");
        for (Node n = libraryRoot.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (!(n instanceof Element)) {
                continue;
            }
            Element e = (Element) n;
            if (e.getTagName().equals("uses-sdk")) {
                continue;
            }
            if (e.getTagName().equals("application")) {
                for (Node c = e.getFirstChild(); c != null; c = c.getNextSibling()) {
                    if (c instanceof Element) {
                        Element component = (Element) app.importNode(c, true);
                        String name = component.getAttributeNS(ANDROID, "name");
                        if (name.startsWith(".")) {
                            component.setAttributeNS(ANDROID, "android:name", libraryPackage + name);
                        }
                        if (appApplication == null) {
                            throw new Failure("merge: the app's manifest has no <application>");
                        }
                        appApplication.appendChild(component);
                    }
                }
                continue;
            }
            if (!hasEqual(appRoot, e)) {
                appRoot.insertBefore(app.importNode(e, true), appApplication);
            }
        }
        javax.xml.transform.Transformer t = TransformerFactory.newInstance().newTransformer();
        t.transform(new DOMSource(app), new StreamResult(out));
    }

    private static int minSdk(Element root, String whose) throws Failure {
        Element usesSdk = child(root, "uses-sdk");
        String value = usesSdk == null ? "" : usesSdk.getAttributeNS(ANDROID, "minSdkVersion");
        try {
            // An absent minimum SDK means 1.
            return value.isEmpty() ? 1 : Integer.parseInt(value);
        } catch (NumberFormatException e) {
            throw new Failure("merge: " + whose + "'s minSdkVersion '" + value + "' is not a number");
        }
    }

    private static Element child(Element parent, String tag) {
        for (Node n = parent.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (n instanceof Element && ((Element) n).getTagName().equals(tag)) {
                return (Element) n;
            }
        }
        return null;
    }

    private static boolean hasEqual(Element parent, Element wanted) {
        for (Node n = parent.getFirstChild(); n != null; n = n.getNextSibling()) {
            if (n.isEqualNode(wanted)) {
                return true;
            }
        }
        return false;
    }

    // ---- align

    private static final int LOCAL = 0x04034b50;
    private static final int CENTRAL = 0x02014b50;
    private static final int END = 0x06054b50;
    private static final int DESCRIPTOR = 0x08074b50;
    /** The extra field that records an entry's alignment, which apksigner keeps when it signs. */
    private static final int ALIGNMENT_FIELD = 0xd935;

    /**
     * Rewrites a zip archive entry by entry, in the order of their data,
     * padding each stored entry's local extra field so that its data starts
     * where Android maps it: a stored .so at SKEW modulo SO_ALIGN (a page
     * boundary for SKEW 0), every other stored entry at a multiple of 4.
     * The padding is an alignment field (ID 0xd935: the alignment, then
     * zeros), as Android's own tools write it. Compressed entries move
     * unchanged; whatever lies between the entries and the central directory
     * (an old signature) is dropped.
     */
    static void align(String in, String out, int soAlign, int skew) throws IOException, Failure {
        if (soAlign < 4 || Integer.bitCount(soAlign) != 1 || skew < 0 || skew >= soAlign || skew % 4 != 0) {
            throw new Failure("align: SO_ALIGN must be a power of two of at least 4, SKEW a multiple of 4 below it");
        }
        ByteBuffer zip = ByteBuffer.wrap(Files.readAllBytes(Paths.get(in))).order(ByteOrder.LITTLE_ENDIAN);
        int end = -1;
        for (int at = zip.limit() - 22; at >= Math.max(0, zip.limit() - 22 - 65535); at--) {
            if (zip.getInt(at) == END) {
                end = at;
                break;
            }
        }
        if (end < 0) {
            throw new Failure("align: " + in + " has no end of central directory");
        }
        int count = zip.getShort(end + 10) & 0xffff;
        int cdSize = zip.getInt(end + 12);
        int cdOffset = zip.getInt(end + 16);
        if (cdOffset < 0 || cdSize < 0 || (long) cdOffset + cdSize > end) {
            throw new Failure("align: " + in + ": central directory out of bounds (or ZIP64, not handled)");
        }
        ByteArrayOutputStream body = new ByteArrayOutputStream();
        ByteArrayOutputStream central = new ByteArrayOutputStream();
        int at = cdOffset;
        for (int i = 0; i < count; i++) {
            if (zip.getInt(at) != CENTRAL) {
                throw new Failure("align: " + in + ": bad central directory entry " + i);
            }
            int flags = zip.getShort(at + 8) & 0xffff;
            int method = zip.getShort(at + 10) & 0xffff;
            long compressed = zip.getInt(at + 20) & 0xffffffffL;
            int nameLength = zip.getShort(at + 28) & 0xffff;
            int cdExtraLength = zip.getShort(at + 30) & 0xffff;
            int commentLength = zip.getShort(at + 32) & 0xffff;
            int local = zip.getInt(at + 42);
            String name = new String(zip.array(), at + 46, nameLength, java.nio.charset.StandardCharsets.UTF_8);
            if (compressed == 0xffffffffL || local < 0 || zip.getInt(local) != LOCAL) {
                throw new Failure("align: " + in + ": " + name + ": bad local header (or ZIP64)");
            }
            int localNameLength = zip.getShort(local + 26) & 0xffff;
            int localExtraLength = zip.getShort(local + 28) & 0xffff;
            int dataStart = local + 30 + localNameLength + localExtraLength;
            int dataEnd = (int) (dataStart + compressed);
            if ((flags & 8) != 0) {
                dataEnd += zip.getInt(dataEnd) == DESCRIPTOR ? 16 : 12;
            }
            if (dataEnd > cdOffset) {
                throw new Failure("align: " + in + ": " + name + " runs into the central directory");
            }
            byte[] extra = stripAlignment(zip, local + 30 + localNameLength, localExtraLength);
            int headerEnd = body.size() + 30 + localNameLength + extra.length;
            if (method == 0) {
                int alignment = name.endsWith(".so") ? soAlign : 4;
                int want = name.endsWith(".so") ? skew : 0;
                int pad = Math.floorMod(want - (headerEnd + 6), alignment);
                ByteBuffer field = ByteBuffer.allocate(extra.length + 6 + pad).order(ByteOrder.LITTLE_ENDIAN);
                field.put(extra).putShort((short) ALIGNMENT_FIELD).putShort((short) (2 + pad))
                        .putShort((short) alignment);
                extra = field.array();
            }
            if (extra.length > 0xffff) {
                throw new Failure("align: " + name + ": extra field too long");
            }
            int newLocal = body.size();
            body.write(zip.array(), local, 28);
            body.write(extra.length & 0xff);
            body.write(extra.length >> 8);
            body.write(zip.array(), local + 30, localNameLength);
            body.write(extra, 0, extra.length);
            body.write(zip.array(), dataStart, dataEnd - dataStart);
            int centralLength = 46 + nameLength + cdExtraLength + commentLength;
            byte[] record = new byte[centralLength];
            System.arraycopy(zip.array(), at, record, 0, centralLength);
            ByteBuffer.wrap(record).order(ByteOrder.LITTLE_ENDIAN).putInt(42, newLocal);
            central.write(record, 0, record.length);
            at += centralLength;
        }
        byte[] tail = new byte[22 + (zip.getShort(end + 20) & 0xffff)];
        System.arraycopy(zip.array(), end, tail, 0, tail.length);
        ByteBuffer.wrap(tail).order(ByteOrder.LITTLE_ENDIAN).putInt(12, central.size()).putInt(16, body.size());
        ByteArrayOutputStream result = new ByteArrayOutputStream();
        body.writeTo(result);
        central.writeTo(result);
        result.write(tail, 0, tail.length);
        Files.write(Paths.get(out), result.toByteArray());
    }

    /**
     * A local extra field without its alignment records (0xd935) and
     * without zero padding (records of ID 0 and the bytes too short to be a
     * record), which the alignment is computed anew for.
     */
    private static byte[] stripAlignment(ByteBuffer zip, int at, int length) throws Failure {
        ByteArrayOutputStream kept = new ByteArrayOutputStream();
        int end = at + length;
        while (end - at >= 4) {
            int id = zip.getShort(at) & 0xffff;
            int size = zip.getShort(at + 2) & 0xffff;
            if (id == 0) {
                break; // zero padding to the end
            }
            if (at + 4 + size > end) {
                throw new Failure("align: malformed extra field");
            }
            if (id != ALIGNMENT_FIELD) {
                kept.write(zip.array(), at, 4 + size);
            }
            at += 4 + size;
        }
        return kept.toByteArray();
    }
}
