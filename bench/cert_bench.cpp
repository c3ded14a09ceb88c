// The certificate reader and the one-record chain walk on the test PKI's
// good signer certificate, each next to OpenSSL doing the same work in the
// same run: d2i_X509 for the read, X509_verify with the live root key for
// the walk (tbsCertificate digest and RSA check).  The secure-mode log lines
// go to a sink that drops them.

#include "pelix.h"

#include "support/library.h"
#include "support/seams.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "bench_cert: %s\n", what.c_str());
    std::exit(1);
}

Bytes read_pki(const std::string &name) {
    std::ifstream in(std::string(PELIX_PKI_DIR) + "/" + name, std::ios::binary);
    if (!in) {
        die("cannot read " + name);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes signer_area() {
    const Bytes der = read_pki("signer.cert.der");
    Bytes area(der.size() + 2);
    area[0] = static_cast<unsigned char>(der.size() >> 8);
    area[1] = static_cast<unsigned char>(der.size());
    std::copy(der.begin(), der.end(), area.begin() + 2);
    return area;
}

// The library over the heap, its log lines dropped.
struct Library {
    Library() {
        if (!library.ok()) {
            die("Sec_PELIX_Lib_Init");
        }
    }
    pelix_test::QuietLog quiet;
    pelix_test::Library library;
};

void BM_Pelix_GetCertificates(benchmark::State &state) {
    Library lib;
    const Bytes area = signer_area();
    for (auto _ : state) {
        Sec_PELIX_CertificateDataList list = nullptr;
        if (Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &list) !=
            0) {
            die("GetCertificates");
        }
        benchmark::DoNotOptimize(list);
        Sec_PELIX_CertificateDataList_Destroy(&list);
    }
}
BENCHMARK(BM_Pelix_GetCertificates);

void BM_OpenSSL_d2i_X509(benchmark::State &state) {
    const Bytes der = read_pki("signer.cert.der");
    for (auto _ : state) {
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

void BM_Pelix_VerifyCertificateChain(benchmark::State &state) {
    Library lib;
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
    Sec_PELIX_CertificateDataList_Destroy(&list);
}
BENCHMARK(BM_Pelix_VerifyCertificateChain);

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
    std::fclose(f);
    if (root == nullptr) {
        die("PEM_read_PUBKEY");
    }
    for (auto _ : state) {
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
