// Sec_PELIX_VerifySignature on the test PKI's good block (about 600-byte
// certificate, 1024-bit keys) against the same checks done with OpenSSL in
// the same run: parse the certificate with d2i_X509, verify it with the root
// key, digest the block's header and the signed message, verify the block's
// signature with the certificate's key.

#include "pelix.h"

#include "bench_block.h"
#include "openssl_checks.h"
#include "support/block_fixture.h"
#include "support/library.h"
#include "support/seams.h"
#include "support/support.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pelix_test::Bytes;
using pelix_test::die;

void BM_PelixVerifySignature(benchmark::State &state) {
    const Material &m = material();
    const bool arena = state.range(0) != 0;
    // Each verification logs the secure-mode query's two lines; keep them
    // out of the measurement's output.
    pelix_test::QuietLog quiet;
    pelix_test::Library library(arena ? pelix_test::Memory::Arena : pelix_test::Memory::Heap,
                                256 * 1024);
    library.require_ok();
    for (auto _ : state) {
        uint32_t r =
            Sec_PELIX_VerifySignature(0, m.block.data(), static_cast<uint32_t>(m.block.size()),
                                      m.digest.data(), static_cast<uint32_t>(m.digest.size()));
        if (r != 0) {
            state.SkipWithError("the good block did not verify");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(arena ? "arena" : "heap");
}
BENCHMARK(BM_PelixVerifySignature)->Arg(0)->Arg(1);

void BM_OpenSslSameChecks(benchmark::State &state) {
    const Material &m = material();
    for (auto _ : state) {
        bool ok = openssl_checks(m.block.data(), m.block.size(), m.digest.data(), m.root, nullptr);
        if (!ok) {
            state.SkipWithError("OpenSSL did not verify the good block");
            break;
        }
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslSameChecks);

// The same without d2i_X509, which dominates OpenSSL 3's time (its public key
// decoding): the certificate is parsed once, outside the loop.  A stricter
// reference than the one above.
void BM_OpenSslChecksParsedOnce(benchmark::State &state) {
    const Material &m = material();
    const unsigned char *der = m.block.data() + 6;
    X509 *cert = d2i_X509(nullptr, &der, static_cast<long>(m.block.size()));
    if (cert == nullptr) {
        die("cannot parse the certificate");
    }
    for (auto _ : state) {
        bool ok = openssl_checks(m.block.data(), m.block.size(), m.digest.data(), m.root, cert);
        if (!ok) {
            state.SkipWithError("OpenSSL did not verify the good block");
            break;
        }
        benchmark::DoNotOptimize(ok);
    }
    X509_free(cert);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslChecksParsedOnce);

}  // namespace

BENCHMARK_MAIN();
