// Calls on separate contexts from 1, 2 and 3 threads at once, against
// OpenSSL's libcrypto doing the same in the same run: 64-byte SHA-1 updates
// (Sec_PELIX_HASH_Update against EVP_DigestUpdate, each thread on its own
// context) and whole verifications of the good block over the heap method
// (Sec_PELIX_VerifySignature against the same checks with OpenSSL).  With N
// threads, items_per_second divided by N times the one-thread figure is the
// share of linear scaling.  Pin to as many cores as the most threads
// (taskset -c 2,3,4) so that the threads do not share a core.

#include "pelix.h"

#include "bench_block.h"
#include "openssl_checks.h"
#include "support/block_fixture.h"
#include "support/seams.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using pelix_test::Bytes;

const unsigned char *chunk64() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(64);
        for (size_t i = 0; i < d.size(); ++i) {
            d[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        return d;
    }();
    return data.data();
}

void BM_update64_pelix(benchmark::State &state) {
    const unsigned char *data = chunk64();
    Sec_PELIX_HashHandle h = 0;
    if (Sec_PELIX_HASH_Init(&h, 0) != 0) {
        state.SkipWithError("no hash context");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sec_PELIX_HASH_Update(h, data, 64));
    }
    (void)Sec_PELIX_HASH_Final(h, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations());
}

void BM_update64_openssl(benchmark::State &state) {
    const unsigned char *data = chunk64();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DigestUpdate(ctx, data, 64));
    }
    EVP_MD_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

void BM_verify_pelix(benchmark::State &state) {
    const Material &m = material();
    for (auto _ : state) {
        const uint32_t r =
            Sec_PELIX_VerifySignature(0, m.block.data(), static_cast<uint32_t>(m.block.size()),
                                      m.digest.data(), static_cast<uint32_t>(m.digest.size()));
        if (r != 0) {
            state.SkipWithError("the good block did not verify");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_verify_openssl(benchmark::State &state) {
    const Material &m = material();
    for (auto _ : state) {
        if (!openssl_checks(m.block.data(), m.block.size(), m.digest.data(), m.root, nullptr)) {
            state.SkipWithError("OpenSSL did not verify the good block");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

#define SCALING ->Threads(1)->Threads(2)->Threads(3)->UseRealTime()
BENCHMARK(BM_update64_openssl) SCALING;
BENCHMARK(BM_update64_pelix) SCALING;
BENCHMARK(BM_verify_openssl) SCALING;
BENCHMARK(BM_verify_pelix) SCALING;

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // The verification's log lines stay out of the output; the library
    // memory context is the heap's, shared by every thread.
    pelix_test::QuietLog quiet;
    if (Sec_PELIX_Lib_Init(nullptr, 0) != 0) {
        std::fprintf(stderr, "Sec_PELIX_Lib_Init failed\n");
        return EXIT_FAILURE;
    }
    (void)material();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Sec_PELIX_Lib_Close();
    return EXIT_SUCCESS;
}
