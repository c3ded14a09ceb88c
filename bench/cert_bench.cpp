// The certificate reader and the one-record chain walk on the test PKI's
// good signer certificate, each next to OpenSSL doing the same work in the
// same run: d2i_X509 for the read, X509_verify with the live root key for
// the walk (tbsCertificate digest and RSA check).  The secure-mode log lines
// go to a sink that drops them.

#include "pelix.h"

#include "support/library.h"
#include "support/seams.h"
#include "support/support.h"
#include "verify/block_writer.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pelix_test::Bytes;
using pelix_test::die;

Bytes read_pki(const std::string &name) {
    return pelix_test::read_file_or_die(std::string(PELIX_PKI_DIR) + "/" + name);
}

// The library reads a certificate area, not bare DER, so the file is wrapped as an entry first.
// The OpenSSL benchmarks take the same file unwrapped.
Bytes signer_area() {
    return pelix::certificate_entry(read_pki("signer.cert.der"));
}

void BM_Pelix_GetCertificates(benchmark::State &state) {
    pelix_test::QuietLog quiet;
    pelix_test::Library lib;
    lib.require_ok();
    const Bytes area = signer_area();
    for (auto _ : state) {
        Sec_PELIX_CertificateDataList list = nullptr;
        if (Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &list) !=
            0) {
            die("GetCertificates");
        }
        benchmark::DoNotOptimize(list);
        // Released inside the loop, so its cost is timed just as X509_free is on the OpenSSL side,
        // and lists do not pile up over the iterations.
        Sec_PELIX_CertificateDataList_Destroy(&list);
    }
}
BENCHMARK(BM_Pelix_GetCertificates);

void BM_OpenSSL_d2i_X509(benchmark::State &state) {
    const Bytes der = read_pki("signer.cert.der");
    for (auto _ : state) {
        // d2i_X509 moves this pointer past what it parsed, so it is reset each time; otherwise the
        // second iteration would start at the end of the buffer.
        const unsigned char *p = der.data();
        X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (cert == nullptr) {
            die("d2i_X509");
        }
        benchmark::DoNotOptimize(cert);
        X509_free(cert);
    }
}
BENCHMARK(BM_OpenSSL_d2i_X509);

// The list is read once before the loop and walked again in each iteration, so parsing is not part
// of the time. A failed walk ends the program, so no figure is reported for it.
void BM_Pelix_VerifyCertificateChain(benchmark::State &state) {
    pelix_test::QuietLog quiet;
    pelix_test::Library lib;
    lib.require_ok();
    const Bytes area = signer_area();
    Sec_PELIX_CertificateDataList list = nullptr;
    if (Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &list) != 0) {
        die("GetCertificates");
    }
    for (auto _ : state) {
        if (Sec_PELIX_VerifyCertificateChain(0, list) != 0) {
            die("VerifyCertificateChain");
        }
    }
    // Done while lib is still in scope, since the list came from that library instance.
    Sec_PELIX_CertificateDataList_Destroy(&list);
}
BENCHMARK(BM_Pelix_VerifyCertificateChain);

// The certificate and the root key are loaded once, which leaves the signature check alone in the
// loop, as in the chain walk above.
void BM_OpenSSL_X509_verify(benchmark::State &state) {
    const Bytes der = read_pki("signer.cert.der");
    const unsigned char *p = der.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    const std::string path = std::string(PELIX_PKI_DIR) + "/live-root.pub.pem";
    FILE *f = std::fopen(path.c_str(), "rb");
    if (cert == nullptr || f == nullptr) {
        die("cannot load the certificate or the root key");
    }
    EVP_PKEY *root = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    // Closed before the key is tested, so both outcomes release the file.
    std::fclose(f);
    if (root == nullptr) {
        die("PEM_read_PUBKEY");
    }
    for (auto _ : state) {
        // X509_verify returns 0 for a bad signature and can return a negative value on error, so
        // only 1 counts as success.
        if (X509_verify(cert, root) != 1) {
            die("X509_verify");
        }
    }
    EVP_PKEY_free(root);
    X509_free(cert);
}
BENCHMARK(BM_OpenSSL_X509_verify);

}  // namespace

BENCHMARK_MAIN();
