// SHA-1 throughput through Sec_PELIX_HASH_Update (heap and arena) and the
// rate of Sec_PELIX_CoreVerifySignature, each beside OpenSSL on the same
// bytes.  Ratios are read from one run.

#define OPENSSL_SUPPRESS_DEPRECATED 1  // RSA_verify, OpenSSL's fastest RSA call

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/mont.h"
#include "crypto/select.h"
#include "crypto/toolkit.h"
#include "mini_json.h"
#include "pelix.h"
#include "support/library.h"
#include "support/support.h"

namespace {

using pelix_test::Bytes;

// The digits are read as one big-endian number, two per output byte. An odd count gets its zero in
// front, which keeps the value: "10001" becomes "010001", the bytes 01 00 01.
Bytes hex(std::string h) {
    if (h.size() % 2) {
        h.insert(h.begin(), '0');
    }
    Bytes out(h.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<unsigned char>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
    }
    return out;
}

// Filled once, on the first call, and shared afterwards. Its 1 MiB is the largest size in CHUNKS,
// and the SHA-1 loops read from offset 0 without checking, so a larger argument there needs a
// larger buffer here. The product is formed before the shift: i = 1 gives 2654435761 >> 13 =
// 324027, stored as its low byte, 187.
const Bytes &data_buffer() {
    static const Bytes buf = [] {
        Bytes b(1 << 20);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        }
        return b;
    }();
    return buf;
}

// The library over the heap or over a 64 KiB arena.
pelix_test::Memory memory(bool arena) {
    return arena ? pelix_test::Memory::Arena : pelix_test::Memory::Heap;
}

// One handle stays open for the whole run, so the loop times Update alone, adding the same chunk
// to one growing message; Init and Final fall outside the timing. lib is declared first so that it
// is built before Init and destroyed after Final.
void sha1_pelix(benchmark::State &state, bool arena) {
    pelix_test::Library lib(memory(arena));
    const Bytes &buf = data_buffer();
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    Sec_PELIX_HashHandle h = 0;
    if (Sec_PELIX_HASH_Init(&h, 0) != 0) {
        state.SkipWithError("init");
        return;
    }
    for (auto _ : state) {
        Sec_PELIX_HASH_Update(h, buf.data(), chunk);
    }
    unsigned char md[20];
    uint32_t len = 0;
    Sec_PELIX_HASH_Final(h, md, &len);
    benchmark::DoNotOptimize(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}

void BM_sha1_pelix_heap(benchmark::State &state) {
    sha1_pelix(state, false);
}
void BM_sha1_pelix_arena(benchmark::State &state) {
    sha1_pelix(state, true);
}

void BM_sha1_openssl(benchmark::State &state) {
    const Bytes &buf = data_buffer();
    const size_t chunk = static_cast<size_t>(state.range(0));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    for (auto _ : state) {
        EVP_DigestUpdate(ctx, buf.data(), chunk);
    }
    unsigned char md[20];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk));
}

// Pasted after BENCHMARK(...), this chains the same four sizes onto each of the three. All are
// multiples of SHA-1's 64-byte block, so no update leaves a partial block for the next.
#define CHUNKS ->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)
BENCHMARK(BM_sha1_openssl) CHUNKS;
BENCHMARK(BM_sha1_pelix_heap) CHUNKS;
BENCHMARK(BM_sha1_pelix_arena) CHUNKS;

// One valid signature per key size (1024 and 2048 bits, e = 65537) from the
// public vectors, with the key also as OpenSSL sees it.
struct SignedCase {
    Bytes n, e, sig, digest;
    // Never freed: the cases live in signed_cases' static vector until exit. The struct has no
    // destructor, so copying a case copies only this pointer and the copies share one key.
    EVP_PKEY *pkey = nullptr;
};

// Reads the vectors on the first call and takes the first test of each group. If the document does
// not parse, the list is empty and the RSA benchmarks report a missing vector instead of running.
const std::vector<SignedCase> &signed_cases() {
    static const std::vector<SignedCase> all = [] {
        std::vector<SignedCase> out;
        std::ifstream in(std::string(PELIX_VECTORS_DIR) +
                         "/rsa/history_0.7_rsa_signature_test_sha1.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        pelix_json::Value doc;
        if (!pelix_json::Parser(text).parse(&doc)) {
            return out;
        }
        for (const pelix_json::Value &g : doc["testGroups"].items) {
            SignedCase c;
            c.n = hex(g["n"].text);
            // case_for matches on byte length, so a leading zero byte must go: a 1024-bit modulus
            // held in 129 bytes would count as 1032 bits and never be found.
            while (!c.n.empty() && c.n[0] == 0) {
                c.n.erase(c.n.begin());
            }
            c.e = hex(g["e"].text);
            const pelix_json::Value &t = g["tests"].items.at(0);
            c.sig = hex(t["sig"].text);
            Bytes msg = hex(t["msg"].text);
            c.digest.resize(20);
            unsigned len = 0;
            EVP_Digest(msg.data(), msg.size(), c.digest.data(), &len, EVP_sha1(), nullptr);
            Bytes der = hex(g["keyDer"].text);
            const unsigned char *p = der.data();
            c.pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
            out.push_back(c);
        }
        return out;
    }();
    return all;
}

// Returns the first case whose modulus has the requested bit count, 128 bytes for 1024. On null
// the error is already set on state, so a caller only has to return before its timing loop.
const SignedCase *case_for(benchmark::State &state) {
    for (const SignedCase &c : signed_cases()) {
        if (static_cast<int64_t>(c.n.size() * 8) == state.range(0)) {
            return &c;
        }
    }
    state.SkipWithError("no vector for this key size");
    return nullptr;
}

void rsa_pelix(benchmark::State &state, bool arena) {
    const SignedCase *c = case_for(state);
    if (c == nullptr) {
        return;
    }
    pelix_test::Library lib(memory(arena));
    // The key borrows the case's bytes rather than copying them; they stay valid because
    // signed_cases keeps its vector for the life of the process.
    Sec_PELIX_RsaPublicKey key = {c->n.data(), static_cast<uint32_t>(c->n.size()), c->e.data(),
                                  static_cast<uint32_t>(c->e.size())};
    for (auto _ : state) {
        uint32_t r = Sec_PELIX_CoreVerifySignature(
            c->sig.data(), static_cast<uint32_t>(c->sig.size()), c->digest.data(), 20, &key);
        if (r != 0) {
            state.SkipWithError("did not verify");
        }
    }
}
void BM_rsa_verify_pelix_heap(benchmark::State &state) {
    rsa_pelix(state, false);
}
void BM_rsa_verify_pelix_arena(benchmark::State &state) {
    rsa_pelix(state, true);
}

// OpenSSL with the verification context set up once and reused, its fastest
// form (the key's Montgomery values are cached after the first call).
void BM_rsa_verify_openssl(benchmark::State &state) {
    const SignedCase *c = case_for(state);
    if (c == nullptr) {
        return;
    }
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(c->pkey, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // With the digest type set, OpenSSL checks the padded SHA-1 DigestInfo around the 20 bytes;
    // without it the bare 20 bytes would be expected in the signature.
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, c->sig.data(), c->sig.size(), c->digest.data(), 20) != 1) {
            state.SkipWithError("did not verify");
        }
    }
    EVP_PKEY_CTX_free(ctx);
}

// OpenSSL's RSA_verify on a key parsed once.
void BM_rsa_verify_openssl_rsa_verify(benchmark::State &state) {
    const SignedCase *c = case_for(state);
    if (c == nullptr) {
        return;
    }
    RSA *rsa = EVP_PKEY_get1_RSA(c->pkey);
    for (auto _ : state) {
        if (RSA_verify(NID_sha1, c->digest.data(), 20, c->sig.data(),
                       static_cast<unsigned>(c->sig.size()), rsa) != 1) {
            state.SkipWithError("did not verify");
        }
    }
    RSA_free(rsa);
}

// OpenSSL with a fresh context per call, as the library works.
void BM_rsa_verify_openssl_fresh_ctx(benchmark::State &state) {
    const SignedCase *c = case_for(state);
    if (c == nullptr) {
        return;
    }
    for (auto _ : state) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(c->pkey, nullptr);
        EVP_PKEY_verify_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
        if (EVP_PKEY_verify(ctx, c->sig.data(), c->sig.size(), c->digest.data(), 20) != 1) {
            state.SkipWithError("did not verify");
        }
        EVP_PKEY_CTX_free(ctx);
    }
}

// The public operation alone on each Montgomery kernel this CPU runs (the
// first argument indexes mont_kernels, the portable one being 0), so the
// kernels compare within one run whatever PELIX_CPU_DISABLE says.
void BM_rsa_power_kernel(benchmark::State &state) {
    size_t count = 0;
    const pelix::MontKernel *kernels = pelix::mont_kernels(&count);
    const size_t index = static_cast<size_t>(state.range(0));
    if (index >= count || !pelix::mont_kernel_runs_here(&kernels[index])) {
        state.SkipWithError("kernel not available here");
        return;
    }
    state.SetLabel(kernels[index].name);
    for (const SignedCase &c : signed_cases()) {
        if (static_cast<int64_t>(c.n.size() * 8) != state.range(1)) {
            continue;
        }
        // rsa_scratch_bytes counts bytes and the vector holds 8-byte words; the extra word covers
        // a remainder: 100 bytes would give 12 + 1 words, 104 bytes.
        std::vector<uint64_t> scratch(pelix::rsa_scratch_bytes(c.n.size()) / 8 + 1);
        Bytes out(c.n.size());
        // Drops one leading zero byte from the exponent: 00 01 00 01 becomes 01 00 01, while 01 00
        // 01 is passed unchanged. The comparison yields 0 or 1, used both as the offset and as the
        // amount cut from the length, so e must not be empty.
        const R_ITEM e = {c.e.data() + (c.e[0] == 0),
                          static_cast<uint32_t>(c.e.size() - (c.e[0] == 0))};
        for (auto _ : state) {
            // The raw result is kept but compared with nothing, so these times cover the power
            // only and are not those of a full verification.
            pelix::rsa_public_power(kernels[index], scratch.data(), c.n.data(), c.n.size(), e,
                                    c.sig.data(), out.data());
            benchmark::DoNotOptimize(out.data());
        }
        // A benchmark's state can be looped over once only, so the function leaves after the first
        // matching case.
        return;
    }
    state.SkipWithError("no vector for this key size");
}
BENCHMARK(BM_rsa_power_kernel)->ArgsProduct({{0, 1}, {1024, 2048}});

BENCHMARK(BM_rsa_verify_openssl)->Arg(1024)->Arg(2048);
BENCHMARK(BM_rsa_verify_openssl_rsa_verify)->Arg(1024)->Arg(2048);
BENCHMARK(BM_rsa_verify_openssl_fresh_ctx)->Arg(1024)->Arg(2048);
BENCHMARK(BM_rsa_verify_pelix_heap)->Arg(1024)->Arg(2048);
BENCHMARK(BM_rsa_verify_pelix_arena)->Arg(1024)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
