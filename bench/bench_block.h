// bench_block.h - what the verification benchmarks verify: the good block
// for a fixed content digest, signed with OpenSSL by the block fixture, and
// the live root key that the OpenSSL reference checks it under.
#ifndef PELIX_BENCH_BENCH_BLOCK_H
#define PELIX_BENCH_BENCH_BLOCK_H

#include "support/block_fixture.h"

#include <openssl/evp.h>

struct Material {
    pelix_test::Bytes block;
    pelix_test::Bytes digest;
    EVP_PKEY *root = nullptr;

    Material() {
        static const unsigned char content[] = "benchmark content";
        digest = pelix_block::sha1(pelix_test::Bytes(content, content + sizeof content - 1));
        block = pelix_block::signed_block(digest);
        root = pelix_block::pki_key("live-root.pub.pem", false);
    }
};

// material - made once, on first use.
inline const Material &material() {
    static const Material m;
    return m;
}

#endif
