// SHA-1 over the same 256 MiB in memory: ours with collision detection
// (through Sec_PELIX_HASH_*, and the chosen kernel called directly, with and
// without detection) beside the published collision detector and OpenSSL's
// plain SHA-1.  Ratios are read from one run, with the repetitions
// interleaved (--benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true).

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>

#include "crypto/select.h"
#include "crypto/sha1.h"
#include "pelix.h"
#include "support/library.h"
#include "support/support.h"

extern "C" {
#include "sha1.h"  // the reference detector's interface (SHA1DC*)
}

namespace {

using pelix_test::Bytes;

constexpr size_t k_size = size_t{256} << 20;

// An xorshift generator, one step per byte, keeping the low byte. Each step is invertible, so the
// state never reaches zero from the nonzero seed; a zero seed would stay zero and fill the buffer
// with zeros. Callers fetch the buffer before their loops, so the fill is not timed.
const Bytes &data_buffer() {
    static const Bytes buf = [] {
        Bytes b(k_size);
        uint32_t x = 0x2545F491u;
        for (size_t i = 0; i < b.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b[i] = static_cast<unsigned char>(x);
        }
        return b;
    }();
    return buf;
}

// Call after the loop, when state.iterations() is final: 3 iterations count as 805,306,368 bytes.
void done(benchmark::State &state, const unsigned char *md) {
    benchmark::DoNotOptimize(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(k_size));
}

// Each iteration hashes one whole message, Init to Final. The 268,435,456 bytes fit the 32-bit
// length passed to Update, which limits how far k_size can grow.
void BM_256mib_pelix(benchmark::State &state) {
    pelix_test::Library lib(pelix_test::Memory::Heap);
    const Bytes &buf = data_buffer();
    unsigned char md[20];
    for (auto _ : state) {
        Sec_PELIX_HashHandle h = 0;
        if (Sec_PELIX_HASH_Init(&h, 0) != 0) {
            state.SkipWithError("init");
            return;
        }
        Sec_PELIX_HASH_Update(h, buf.data(), static_cast<uint32_t>(buf.size()));
        uint32_t len = 0;
        Sec_PELIX_HASH_Final(h, md, &len);
    }
    done(state, md);
}

// The chosen kernel's table entry, detecting or plain.
void kernel(benchmark::State &state, bool detect) {
    const pelix::Sha1Kernel *k = pelix::sha1_kernel_chosen();
    state.SetLabel(k->name);
    const Bytes &buf = data_buffer();
    // Both modes start from zeros, not SHA-1's initial value, h is not reset between iterations
    // and no padding is added here, so the result is no SHA-1 digest; only the time counts. Each
    // pass hands over 4,194,304 blocks of 64 bytes.
    uint32_t h[5] = {};
    for (auto _ : state) {
        pelix::Sha1Hit hit = {0, 0, 0};
        if (detect) {
            k->blocks(h, buf.data(), buf.size() / 64, &hit);
        } else {
            k->plain(h, buf.data(), buf.size() / 64);
        }
        benchmark::DoNotOptimize(hit);
    }
    done(state, reinterpret_cast<const unsigned char *>(h));
}

void BM_256mib_kernel_detect(benchmark::State &state) {
    kernel(state, true);
}

void BM_256mib_kernel_plain(benchmark::State &state) {
    kernel(state, false);
}

void BM_256mib_reference_detector(benchmark::State &state) {
    const Bytes &buf = data_buffer();
    unsigned char md[20];
    for (auto _ : state) {
        SHA1_CTX ctx;
        SHA1DCInit(&ctx);
        SHA1DCUpdate(&ctx, reinterpret_cast<const char *>(buf.data()), buf.size());
        // A nonzero return is the detector's collision report; it ends the run before done, so no
        // rate is recorded.
        if (SHA1DCFinal(md, &ctx) != 0) {
            state.SkipWithError("the reference detector reports a collision on random content");
            return;
        }
    }
    done(state, md);
}

void BM_256mib_openssl_plain(benchmark::State &state) {
    const Bytes &buf = data_buffer();
    unsigned char md[20];
    // Allocated once and reinitialised by each EVP_DigestInit_ex, so the loop times whole messages
    // without the allocation.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned len = 0;
        EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
        EVP_DigestUpdate(ctx, buf.data(), buf.size());
        EVP_DigestFinal_ex(ctx, md, &len);
    }
    EVP_MD_CTX_free(ctx);
    done(state, md);
}

// Shared by all five so that their times appear in one unit and their rates are taken over
// wall-clock time, not CPU time.
#define PELIX_256MIB ->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_256mib_reference_detector) PELIX_256MIB;
BENCHMARK(BM_256mib_pelix) PELIX_256MIB;
BENCHMARK(BM_256mib_kernel_detect) PELIX_256MIB;
BENCHMARK(BM_256mib_kernel_plain) PELIX_256MIB;
BENCHMARK(BM_256mib_openssl_plain) PELIX_256MIB;

}  // namespace

BENCHMARK_MAIN();
