// pelix inspect: the fields of a SignatureBlock and what is wrong with them.

#include "certificate.h"
#include "cli.h"
#include "collision.h"
#include "json.h"
#include "keys.h"
#include "library.h"

#include "base/be.h"
#include "verify/block_reader.h"

#include <stdio.h>
#include <string.h>

namespace pelix_cli {

namespace {

// Reads one file, decides whether it is a certificate or a block, and gathers what it finds in a
// Report, which is printed as text or JSON or told by the exit status alone. command_inspect calls
// examine_certificate directly for a certificate file and through examine_block for a block; both
// only fill the report, and print_text or print_json runs afterwards. Faults of form collect in
// `malformed` and the live root key's refusal goes to `refused`; either one makes the status
// EXIT_REFUSED. Lack of memory in the library is checked before anything is printed.
const char k_usage[] =
    "usage: pelix inspect [--log] [--json | -q] FILE\n"
    "\n"
    "FILE is a SignatureBlock or an X.509 certificate (DER or PEM); - reads\n"
    "standard input.  For a block: its version, certificate area length,\n"
    "algorithm, signature length and the unsigned bytes between the\n"
    "signatureLength field and the signature.  For its certificate, or the\n"
    "certificate given: whether the library's reader reads it and why not, its\n"
    "subject common name, key size and exponent, signature algorithm and\n"
    "SHA-256 fingerprint, and whether the built-in live root key accepts it and\n"
    "why not.  A regular file is read up to 4 GiB, anything else up to 16 MiB.\n"
    "\n"
    "  --log        show the library's log lines on stderr\n"
    "  --json       print one JSON object with every field (see pelix(1))\n"
    "  -q, --quiet  print nothing: only the exit status tells\n"
    "\n"
    "Exit status: 0 well-formed (a block) or readable (a certificate) and\n"
    "accepted by the live root key, 1 malformed or refused (the reasons\n"
    "printed), 2 usage error, unreadable file or no memory.\n";

// Expects leading zero bytes to be stripped. Bytes below the first count 8 bits each and the first
// adds its own: 01 00 01 gives 16 + 1 = 17, and 256 bytes starting with 0x80 give 2040 + 8 = 2048.
uint32_t bit_length(const Bytes &number) {
    if (number.empty()) {
        return 0;
    }
    uint32_t bits = static_cast<uint32_t>(number.size() - 1) * 8;
    for (unsigned char top = number[0]; top != 0; top >>= 1) {
        ++bits;
    }
    return bits;
}

// Up to eight bytes come out in decimal, so the exponent 01 00 01 reads 65537; anything longer
// comes out in hex. Empty input is zero, which is what stripping leaves of a zero.
std::string number_text(const Bytes &number) {
    if (number.empty()) {
        return "0";
    }
    if (number.size() <= 8) {
        // Up to four bytes above the last four.
        const uint32_t high = static_cast<uint32_t>(number.size() > 4 ? number.size() - 4 : 0);
        // The upper part is widened before the shift, so it moves within 64 bits. 01 00 00 00 01
        // has high = 1 and gives 2^32 + 1 = 4294967297.
        const unsigned long long value =
            static_cast<unsigned long long>(pelix::be_value(number.data(), high)) << 32 |
            pelix::be_value(number.data() + high, static_cast<uint32_t>(number.size()) - high);
        return std::to_string(value);
    }
    std::string out = "0x";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : number) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

// The SHA-256 fingerprint: "AB:CD:..." as openssl x509 -fingerprint shows
// it, or plain lower-case hex for JSON.
std::string fingerprint(const unsigned char *der, size_t length, bool colons) {
    unsigned char digest[32];
    sha256_of(der, length, digest);
    static const char upper[] = "0123456789ABCDEF";
    static const char lower[] = "0123456789abcdef";
    const char *hex = colons ? upper : lower;
    std::string out;
    for (size_t i = 0; i < sizeof digest; ++i) {
        // A colon goes before every byte but the first: 32 bytes make 64 digits and 31 colons.
        if (colons && i > 0) {
            out.push_back(':');
        }
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// A number that may be unknown.
struct Field {
    // Tells a field that was not reached from one that really holds zero; the text output leaves
    // the first out and JSON writes null.
    bool known = false;
    uint64_t value = 0;
    void set(uint64_t v) {
        known = true;
        value = v;
    }
};

// CertificateReport - what inspect finds out about one certificate.
struct CertificateReport {
    // Filled in by the caller after examine_certificate returns, since that function sees only the
    // DER.
    std::string format;  // "DER" or "PEM"
    size_t der_length = 0;
    // Stays unknown for a certificate file, which has no such field.
    Field entry_length;  // a block's certificate entry length field
    bool readable = false;
    std::string unreadable_reason;
    std::string common_name;
    // Known only once the reader has read the certificate.
    Field key_bits;
    std::string exponent;
    std::string signature_algorithm;
    std::string sha256;  // lower-case hex
    // The same digest as sha256 in the colon form; the text output shows this one, JSON the other.
    std::string fingerprint;
    bool accepted = false;
    std::string refusal;
    // All zero means nothing found, which JSON shows as null; the text output does not print this
    // field.
    pelix::Sha1Hit tbs_collision = {0, 0, 0};
    // In bytes, without leading zeros. It is 0 while no certificate has been read, and
    // examine_block then skips its comparison with the signature length.
    size_t modulus_length = 0;
};

// Report - every field inspect shows, and what is wrong: fields that are
// malformed, and the live root key's refusal of the certificate.
struct Report {
    std::string path;
    bool is_certificate = false;
    size_t size = 0;
    // These belong to a block and stay unknown for a certificate file. The last two are set
    // together, and only when the signature lies clear of the header.
    Field version, area_length, algorithm, signature_length, unsigned_bytes, signature_offset;
    bool has_certificate = false;
    CertificateReport certificate;
    // One sentence per fault, in the order found; examine_block goes on after many of them, so a
    // single run can list several.
    std::vector<std::string> malformed;
    // Empty when the live root key did not refuse. It is kept apart from `malformed` because the
    // status tells the two cases apart.
    std::string refused;
    void add(const std::string &text) { malformed.push_back(text); }
};

// Reads one certificate's DER with the library's reader and checks it
// against the live root key.  `area` is the certificate area as the reader
// takes it (its entry length, then the DER).
void examine_certificate(const unsigned char *area, uint32_t area_length, const unsigned char *der,
                         size_t der_length, bool from_file, bool show_log, Report *report) {
    CertificateReport &c = report->certificate;
    report->has_certificate = true;
    c.der_length = der_length;
    // The fingerprints and the algorithm name come from the raw bytes before the reader is asked,
    // so they are reported for an unreadable certificate as well.
    c.sha256 = fingerprint(der, der_length, false);
    c.fingerprint = fingerprint(der, der_length, true);
    c.signature_algorithm = signature_algorithm(der, der_length);
    // Lives until the function returns, so the reader and the live root check below both run
    // inside the session.
    LibrarySession library(show_log);
    if (!library.ok()) {
        report->add("the library cannot be initialised to read the certificate");
        return;
    }
    ReadCertificate certificate;
    const bool read = certificate.read(area, area_length);
    const Sec_PELIX_CertificateData *cert = certificate.first();
    // Both are tested because the code below follows cert. The reader's missing field and the
    // tool's own walk then supply the reason.
    if (!read || cert == nullptr) {
        c.unreadable_reason = unreadable_reason(der, der_length, from_file, certificate.missing());
        report->add("the certificate " + c.unreadable_reason +
                    (from_file ? "" : " (verify answers 6)"));
        return;
    }
    c.readable = true;
    // DER puts a zero byte before a number whose top bit is set, so a 2048-bit modulus can take
    // 257 bytes. Stripped, it counts 256, the length that a signature is compared with.
    const Bytes modulus = strip_zeros(cert->modulus, cert->modulusLength);
    c.modulus_length = modulus.size();
    c.common_name = printable_text(cert->commonName, cert->commonNameLength);
    c.key_bits.set(bit_length(modulus));
    c.exponent = number_text(strip_zeros(cert->exponent, cert->exponentLength));
    unsigned char tbs_digest[20];
    // Only the hit is wanted here; the digest is dropped.
    c.tbs_collision = detecting_sha1_of(cert->tbs, cert->tbsLength, tbs_digest);
    c.refusal = live_root_refusal(der, der_length, cert);
    // Derived from the refusal text, so the two cannot disagree.
    c.accepted = c.refusal.empty();
    if (!c.accepted) {
        report->refused =
            "the live root key refuses the certificate: it " + c.refusal + " (verify answers 7)";
    }
}

// The fields of a block, in order, as far as the block holds them.
void examine_block(const unsigned char *block, size_t size, bool show_log, Report *report) {
    pelix::BlockLayout layout;
    // `missing` is the first field the block could not hold. Each part of the layout is used only
    // after block_holds has confirmed it. The cast loses nothing, as InputBytes reads at most
    // k_max_block bytes, which fits 32 bits.
    const pelix::BlockField missing =
        pelix::read_block(block, static_cast<uint32_t>(size), &layout);
    // An empty block and one of 1 to 3 bytes get different verify answers, hence the choice of
    // number.
    if (!pelix::block_holds(missing, pelix::BLOCK_AREA_LENGTH)) {
        report->add(
            "the block is shorter than the 4 bytes of version and "
            "certificate area length (verify answers " +
            std::string(size == 0 ? "1" : "15") + ")");
        return;
    }
    report->version.set(layout.version);
    // A wrong version is noted and the walk goes on, so later faults are reported too.
    if (layout.version != 1) {
        report->add("version is " + std::to_string(layout.version) + ", not 1 (verify answers 4)");
    }
    const uint32_t area_length = layout.area_length;
    report->area_length.set(area_length);
    // The order matters: the area must lie within the block and hold two bytes before its entry
    // length is read.
    if (!pelix::block_holds(missing, pelix::BLOCK_CERTIFICATE_AREA)) {
        report->add("the certificate area runs " + std::to_string(layout.needed - size) +
                    " bytes past the end of the block");
    } else if (area_length < 2) {
        report->add("the certificate area is too short for its entry length");
    } else {
        const uint32_t entry_length = pelix::be16(layout.area);
        // The entry should fill the area exactly: an area of 1000 bytes needs an entry length of
        // 998.
        if (entry_length + 2 != area_length) {
            report->add("the certificate entry announces " + std::to_string(entry_length) +
                        " bytes, but the area has " + std::to_string(area_length - 2) +
                        " after its length");
        }
        // Takes the smaller of the announced and the available length, so the DER stays inside the
        // area. In an area of 1000 bytes an entry of 900 gives 900, and one of 2000 gives 998.
        const size_t der_length = entry_length < area_length - 2 ? entry_length : area_length - 2;
        examine_certificate(layout.area, area_length, layout.area + 2, der_length, false, show_log,
                            report);
        report->certificate.format = "DER";
        report->certificate.entry_length.set(entry_length);
    }
    // Reached even when the area had faults. Without these fields there is no signature to
    // describe, so the walk ends here.
    if (!pelix::block_holds(missing, pelix::BLOCK_SIGNATURE_LENGTH)) {
        report->add(
            "the block ends before its algorithm and signatureLength "
            "fields (it needs " +
            std::to_string(layout.header_length) + " bytes; verify answers 15)");
        return;
    }
    const uint32_t sig_length = layout.signature_length;
    report->algorithm.set(layout.algorithm);
    if (layout.algorithm != 1) {
        report->add("algorithm is " + std::to_string(layout.algorithm) +
                    ", not 1 (verify answers 5)");
    }
    report->signature_length.set(sig_length);
    // Three cases: the signature is longer than the block, it fits but starts before the end of
    // the header fields, or it lies clear of them. Only the last has a gap and an offset worth
    // showing.
    if (!pelix::block_holds(missing, pelix::BLOCK_SIGNATURE)) {
        report->add(
            "the signature length is larger than the block "
            "(verify answers 15)");
    } else if (layout.signature < layout.gap) {
        report->add("the signature's " + std::to_string(sig_length) +
                    " bytes reach back into the header");
    } else {
        report->unsigned_bytes.set(layout.gap_length);
        report->signature_offset.set(static_cast<uint64_t>(layout.signature - block));
    }
    const size_t modulus_length = report->certificate.modulus_length;
    // Needs the modulus length that examine_certificate left in the report, so this check has to
    // follow the certificate's.
    if (modulus_length != 0 && sig_length != modulus_length) {
        report->add("the signature is " + std::to_string(sig_length) +
                    " bytes, the certificate's modulus " + std::to_string(modulus_length) +
                    " (verify answers 14)");
    }
}

// Malformed outranks refused: a block with both kinds of finding has the status "malformed".
std::string status_of(const Report &report) {
    if (!report.malformed.empty()) {
        return "malformed";
    }
    return report.refused.empty() ? "accepted" : "refused";
}

void print_text(const Report &r) {
    const CertificateReport &c = r.certificate;
    if (r.is_certificate) {
        // The string joined in the argument list lives until printf returns, so its c_str() stays
        // valid for the call.
        printf("certificate:          %s, %zu bytes of %s%s\n", r.path.c_str(), c.der_length,
               c.format == "PEM" ? "DER in PEM" : "DER",
               c.readable ? "" : (", not readable: it " + c.unreadable_reason).c_str());
    } else {
        printf("block:                %s, %zu bytes\n", r.path.c_str(), r.size);
        if (r.version.known) {
            printf("version:              %llu\n",
                   static_cast<unsigned long long>(r.version.value));
        }
        if (r.area_length.known) {
            printf("certificate area:     %llu bytes\n",
                   static_cast<unsigned long long>(r.area_length.value));
        }
        if (c.entry_length.known) {
            printf("  entry length:       %llu bytes of DER\n",
                   static_cast<unsigned long long>(c.entry_length.value));
        }
        if (r.has_certificate && !c.readable) {
            printf("certificate:          not readable: it %s\n", c.unreadable_reason.c_str());
        } else if (r.has_certificate) {
            printf("certificate:\n");
        }
    }
    // Shared by both kinds of input. Algorithm and fingerprint do not depend on `readable`, since
    // they were taken without the reader.
    if (r.has_certificate) {
        if (c.readable) {
            printf("  subject CN:         %s\n", c.common_name.c_str());
            printf("  key:                %llu-bit RSA, exponent %s\n",
                   static_cast<unsigned long long>(c.key_bits.value), c.exponent.c_str());
        }
        if (!c.signature_algorithm.empty()) {
            printf("  signature:          %s\n", c.signature_algorithm.c_str());
        }
        printf("  SHA-256:            %s\n", c.fingerprint.c_str());
        if (c.readable) {
            if (c.accepted) {
                printf("  live root key:      accepted\n");
            } else {
                printf("  live root key:      REFUSED: it %s\n", c.refusal.c_str());
            }
        }
    }
    // The signature length needs no test of its own, because examine_block sets it whenever it
    // sets the algorithm.
    if (!r.is_certificate && r.algorithm.known) {
        printf("algorithm:            %llu%s\n", static_cast<unsigned long long>(r.algorithm.value),
               r.algorithm.value == 1 ? " (RSA PKCS #1 v1.5 with SHA-1)" : "");
        printf("signature length:     %llu bytes\n",
               static_cast<unsigned long long>(r.signature_length.value));
        // The offset is set together with the unsigned byte count, so one test covers both.
        if (r.unsigned_bytes.known) {
            printf(
                "unsigned bytes:       %llu (between the signatureLength "
                "field and the signature)\n",
                static_cast<unsigned long long>(r.unsigned_bytes.value));
            printf("signature:            at offset %llu\n",
                   static_cast<unsigned long long>(r.signature_offset.value));
        }
    }
    if (r.malformed.empty() && r.refused.empty()) {
        printf(r.is_certificate ? "readable, and the live root key accepts it\n"
                                : "well-formed, and the live root key accepts its certificate\n");
        return;
    }
    // Both lists can appear: a block with a wrong version may also carry a certificate that the
    // live root key refuses.
    if (!r.malformed.empty()) {
        printf("%s:\n", r.is_certificate ? "NOT READABLE" : "MALFORMED");
        for (const std::string &item : r.malformed) {
            printf("  - %s\n", item.c_str());
        }
    }
    if (!r.refused.empty()) {
        printf("REFUSED:\n  - %s\n", r.refused.c_str());
    }
}

// Writes null for an unknown number instead of leaving the key out, so the set of keys stays the
// same for every input.
void put(JsonObject *out, const char *key, const Field &field) {
    if (field.known) {
        out->number(key, field.value);
    } else {
        out->null(key);
    }
}

// The caller says whether the text is known, because an empty one can be a real value, such as an
// empty common name.
void put(JsonObject *out, const char *key, const std::string &text, bool known) {
    if (known) {
        out->string(key, text);
    } else {
        out->null(key);
    }
}

void print_json(const Report &r) {
    JsonObject out;
    out.string("file", r.path).string("kind", r.is_certificate ? "certificate" : "block");
    out.number("size", r.size);
    put(&out, "version", r.version);
    put(&out, "certificate_area_length", r.area_length);
    put(&out, "algorithm", r.algorithm);
    put(&out, "signature_length", r.signature_length);
    put(&out, "unsigned_bytes", r.unsigned_bytes);
    put(&out, "signature_offset", r.signature_offset);
    // Without a certificate the key is still written, as null. The certificate becomes an object
    // of its own, nested as raw text.
    if (r.has_certificate) {
        const CertificateReport &c = r.certificate;
        JsonObject cert;
        cert.string("format", c.format).number("der_length", c.der_length);
        put(&cert, "entry_length", c.entry_length);
        cert.boolean("readable", c.readable);
        put(&cert, "unreadable_reason", c.unreadable_reason, !c.readable);
        put(&cert, "common_name", c.common_name, c.readable);
        put(&cert, "key_bits", c.key_bits);
        put(&cert, "exponent", c.exponent, c.readable);
        put(&cert, "signature_algorithm", c.signature_algorithm, !c.signature_algorithm.empty());
        cert.string("sha256", c.sha256);
        // Null for an unreadable certificate: `accepted` is false there too, but only because the
        // live root key was not asked.
        put(&cert, "live_root", c.accepted ? "accepted" : "refused", c.readable);
        put(&cert, "live_root_refusal", c.refusal, c.readable && !c.accepted);
        // Raw, since collision_json already returns JSON, an object or null; as a string it would
        // be quoted.
        cert.raw("sha1_collision", collision_json(c.tbs_collision));
        out.raw("certificate", cert.text());
    } else {
        out.null("certificate");
    }
    out.strings("malformed", r.malformed);
    put(&out, "refused", r.refused, !r.refused.empty());
    out.string("status", status_of(r));
    printf("%s\n", out.text().c_str());
}

// A certificate file rather than a block: PEM, or DER that is one SEQUENCE
// from its first byte to its last (a block begins with its version, 1).
bool looks_like_certificate(const unsigned char *data, size_t size) {
    static const char pem[] = "-----BEGIN ";
    // sizeof counts the closing zero, so less 1 it gives the 11 characters of the prefix. The size
    // is tested before the bytes are compared, so short or empty input is not read past its end
    // and counts as a block.
    return (size >= sizeof pem - 1 && memcmp(data, pem, sizeof pem - 1) == 0) ||
           (size > 0 && data[0] == 0x30 && spans_whole(data, size));
}

}  // namespace

int command_inspect(int argc, char **argv, int first) {
    std::vector<std::string> positional;
    bool show_log = false, json = false, quiet = false, quiet_long = false;
    std::string error;
    const Option options[] = {{"--log", nullptr, &show_log},
                              {"--json", nullptr, &json},
                              {"-q", nullptr, &quiet},
                              {"--quiet", nullptr, &quiet_long}};
    int early_exit = 0;
    if (!start_command("inspect", k_usage, argc, argv, first, options,
                       sizeof options / sizeof options[0], &positional, &early_exit)) {
        return early_exit;
    }
    // The two spellings have a flag each and are joined here, before the check against --json.
    quiet = quiet || quiet_long;
    if (positional.size() != 1) {
        return usage_error("inspect", positional.empty() ? "a FILE (a block or a certificate) "
                                                           "is needed"
                                                         : "exactly one FILE is needed");
    }
    // Checked before the input is opened, so a usage error does not consume standard input.
    if (json && quiet) {
        return usage_error("inspect", "--json and -q exclude each other");
    }
    const std::string &path = positional[0];
    InputBytes input;
    if (!input.open(path, &error)) {
        return fail("inspect: " + error);
    }
    Report report;
    report.path = path;
    report.size = input.size();
    if (looks_like_certificate(input.data(), input.size())) {
        report.is_certificate = true;
        const Bytes file(input.data(), input.data() + input.size());
        Bytes der;
        // Input that looked like a certificate but cannot be decoded ends in EXIT_ERROR, not in a
        // malformed report.
        if (!decode_certificate(file, path, &der, &error)) {
            return fail("inspect: " + error);
        }
        // Has to come before the area is built: 65533 bytes plus the 2 of the entry length make
        // 65535, the most a 16-bit length can state.
        if (der.size() > k_max_certificate) {
            return fail("inspect: certificate " + path + " is " + std::to_string(der.size()) +
                        " bytes, over the " + k_max_certificate_text + " a block can carry");
        }
        // Builds the area as a block would carry it, so the reader gets the same form in both
        // cases: 1000 bytes of DER become 03 e8 and the DER, 1002 bytes in all.
        Bytes area;
        pelix::append_be16(&area, der.size());
        area.insert(area.end(), der.begin(), der.end());
        examine_certificate(area.data(), static_cast<uint32_t>(area.size()), der.data(), der.size(),
                            true, show_log, &report);
        // The first byte is enough, because looks_like_certificate let through only input starting
        // with 0x30 or with the PEM prefix.
        report.certificate.format = file[0] == 0x30 ? "DER" : "PEM";
    } else {
        examine_block(input.data(), input.size(), show_log, &report);
    }
    // What the library refused for lack of memory is no finding.
    if (library_memory_refused()) {
        // Returns before any output, as the report may then hold a refusal that says nothing about
        // the file.
        return library_out_of_memory("inspect");
    }
    if (json) {
        print_json(report);
    } else if (!quiet) {
        print_text(report);
    }
    // Worked out from the report alone, so the output form, -q included, does not change the
    // status.
    return report.malformed.empty() && report.refused.empty() ? EXIT_OK : EXIT_REFUSED;
}

}  // namespace pelix_cli
