// pelix inspect: the fields of a SignatureBlock and what is wrong with them.

#include "certificate.h"
#include "cli.h"
#include "library.h"

#include "crypto/be.h"
#include "verify/block_reader.h"

#include <stdio.h>

namespace pelix_cli {

namespace {

const char k_usage[] =
    "usage: pelix inspect [--log] BLOCK\n"
    "\n"
    "Shows the fields of a SignatureBlock (- reads standard input): version,\n"
    "certificate area length, algorithm, signature length and the unsigned\n"
    "bytes between the signatureLength field and the signature; the\n"
    "certificate's subject common name, key size and exponent, and whether the\n"
    "built-in live root key accepts it.  Says what is malformed, why the reader\n"
    "cannot read the certificate, and why the live root key refuses it.  A\n"
    "regular file is read up to 4 GiB, anything else up to 16 MiB.\n"
    "--log shows the library's log lines on stderr.\n"
    "\n"
    "Exit status: 0 well-formed and its certificate accepted by the live root\n"
    "key, 1 malformed or refused (the reasons printed), 2 usage error,\n"
    "unreadable file or no memory.\n";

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

std::string number_text(const Bytes &number) {
    if (number.empty()) {
        return "0";
    }
    if (number.size() <= 8) {
        unsigned long long value = 0;
        for (unsigned char b : number) {
            value = (value << 8) | b;
        }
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

// Problems - what is wrong with the block, printed at the end: fields that
// are malformed, and the live root key's refusal of its certificate.
struct Problems {
    std::vector<std::string> malformed;
    std::string refused;
    void add(const std::string &text) { malformed.push_back(text); }
};

// The certificate area, read by the library's own reader and checked against
// the live root key.  Returns the modulus length in bytes (0 when unread).
size_t show_certificate(const unsigned char *area, uint32_t area_length, bool show_log,
                        Problems *problems) {
    if (area_length < 2) {
        problems->add("the certificate area is too short for its entry length");
        return 0;
    }
    const uint32_t entry_length = pelix::be16(area);
    printf("  entry length:       %u bytes of DER\n", entry_length);
    if (entry_length + 2 != area_length) {
        problems->add("the certificate entry announces " + std::to_string(entry_length) +
                      " bytes, but the area has " + std::to_string(area_length - 2) +
                      " after its length");
    }
    LibrarySession library(show_log);
    if (!library.ok()) {
        problems->add("the library cannot be initialised to read the certificate");
        return 0;
    }
    ReadCertificate certificate;
    bool read = certificate.read(area, area_length);
    const Sec_PELIX_CertificateData *cert = certificate.first();
    const unsigned char *der = area + 2;
    const size_t der_length = entry_length < area_length - 2 ? entry_length : area_length - 2;
    if (!read || cert == nullptr) {
        const std::string why = unreadable_reason(der, der_length, false);
        printf("certificate:          not readable: it %s\n", why.c_str());
        problems->add("the certificate " + why + " (verify answers 6)");
        return 0;
    }
    Bytes modulus = strip_zeros(cert->modulus, cert->modulusLength);
    Bytes exponent = strip_zeros(cert->exponent, cert->exponentLength);
    printf("certificate:\n");
    printf("  subject CN:         %s\n",
           printable_text(cert->commonName, cert->commonNameLength).c_str());
    printf("  key:                %u-bit RSA, exponent %s\n", bit_length(modulus),
           number_text(exponent).c_str());
    const std::string refusal = live_root_refusal(der, der_length, cert);
    if (refusal.empty()) {
        printf("  live root key:      accepted\n");
    } else {
        printf("  live root key:      REFUSED: it %s\n", refusal.c_str());
        problems->refused =
            "the live root key refuses the certificate: it " + refusal + " (verify answers 7)";
    }
    return modulus.size();
}

}  // namespace

int command_inspect(int argc, char **argv, int first) {
    std::vector<std::string> positional;
    bool show_log = false;
    std::string error;
    const Option options[] = {{"--log", nullptr, &show_log}};
    int early_exit = 0;
    if (!start_command("inspect", k_usage, argc, argv, first, options, 1, &positional,
                       &early_exit)) {
        return early_exit;
    }
    if (positional.size() != 1) {
        return usage_error(
            "inspect", positional.empty() ? "a BLOCK is needed" : "exactly one BLOCK is needed");
    }
    const std::string &path = positional[0];
    InputBytes input;
    if (!input.open(path, &error)) {
        return fail("inspect: " + error);
    }
    const unsigned char *block = input.data();

    Problems problems;
    const size_t size = input.size();
    printf("block:                %s, %zu bytes\n", path.c_str(), size);
    pelix::BlockLayout layout;
    const pelix::BlockField missing =
        pelix::read_block(block, static_cast<uint32_t>(size), &layout);
    if (!pelix::block_holds(missing, pelix::BLOCK_AREA_LENGTH)) {
        problems.add(
            "the block is shorter than the 4 bytes of version and "
            "certificate area length (verify answers " +
            std::string(size == 0 ? "1" : "15") + ")");
    } else {
        const uint32_t version = layout.version;
        const uint32_t area_length = layout.area_length;
        printf("version:              %u\n", version);
        if (version != 1) {
            problems.add("version is " + std::to_string(version) + ", not 1 (verify answers 4)");
        }
        printf("certificate area:     %u bytes\n", area_length);
        size_t modulus_length = 0;
        if (!pelix::block_holds(missing, pelix::BLOCK_CERTIFICATE_AREA)) {
            problems.add("the certificate area runs " + std::to_string(layout.needed - size) +
                         " bytes past the end of the block");
        } else {
            modulus_length = show_certificate(layout.area, area_length, show_log, &problems);
        }
        const size_t header = layout.header_length;
        if (!pelix::block_holds(missing, pelix::BLOCK_SIGNATURE_LENGTH)) {
            problems.add(
                "the block ends before its algorithm and signatureLength "
                "fields (it needs " +
                std::to_string(header) + " bytes; verify answers 15)");
        } else {
            const uint32_t algorithm = layout.algorithm;
            const uint32_t sig_length = layout.signature_length;
            printf("algorithm:            %u%s\n", algorithm,
                   algorithm == 1 ? " (RSA PKCS #1 v1.5 with SHA-1)" : "");
            if (algorithm != 1) {
                problems.add("algorithm is " + std::to_string(algorithm) +
                             ", not 1 (verify answers 5)");
            }
            printf("signature length:     %u bytes\n", sig_length);
            if (!pelix::block_holds(missing, pelix::BLOCK_SIGNATURE)) {
                problems.add(
                    "the signature length is larger than the block "
                    "(verify answers 15)");
            } else if (layout.signature < layout.gap) {
                problems.add("the signature's " + std::to_string(sig_length) +
                             " bytes reach back into the header");
            } else {
                printf(
                    "unsigned bytes:       %zu (between the signatureLength "
                    "field and the signature)\n",
                    static_cast<size_t>(layout.gap_length));
                printf("signature:            at offset %zu\n",
                       static_cast<size_t>(layout.signature - block));
            }
            if (modulus_length != 0 && sig_length != modulus_length) {
                problems.add("the signature is " + std::to_string(sig_length) +
                             " bytes, the certificate's modulus " + std::to_string(modulus_length) +
                             " (verify answers 14)");
            }
        }
    }
    if (problems.malformed.empty() && problems.refused.empty()) {
        printf("well-formed, and the live root key accepts its certificate\n");
        return EXIT_AUTHENTIC;
    }
    if (!problems.malformed.empty()) {
        printf("MALFORMED:\n");
        for (const std::string &item : problems.malformed) {
            printf("  - %s\n", item.c_str());
        }
    }
    if (!problems.refused.empty()) {
        printf("REFUSED:\n  - %s\n", problems.refused.c_str());
    }
    return EXIT_REFUSED;
}

}  // namespace pelix_cli
