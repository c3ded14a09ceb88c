// sha1_vectors.h - the NIST SHA-1 response files (short, long and Monte
// Carlo) as data, for every test that hashes through some SHA-1 path.
#ifndef PELIX_TESTS_CRYPTO_SHA1_VECTORS_H
#define PELIX_TESTS_CRYPTO_SHA1_VECTORS_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace pelix_test {

struct HashVector {
    Bytes msg;
    Bytes md;
};

inline std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Reads "Len / Msg / MD" triples of a byte-oriented SHAVS response file.
inline std::vector<HashVector> read_rsp(const std::string &name) {
    std::vector<HashVector> out;
    std::ifstream in(vectors_path("sha1/" + name));
    std::string line;
    long len_bits = -1;
    Bytes msg;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.rfind("Len = ", 0) == 0) {
            len_bits = std::stol(line.substr(6));
        } else if (line.rfind("Msg = ", 0) == 0) {
            msg = len_bits == 0 ? Bytes() : from_hex(line.substr(6));
        } else if (line.rfind("MD = ", 0) == 0) {
            EXPECT_EQ(msg.size() * 8, static_cast<size_t>(len_bits));
            out.push_back({msg, from_hex(line.substr(5))});
        }
    }
    return out;
}

// Runs SHA1Monte.rsp through `sha1` (a callable from Bytes to Bytes) and
// returns how many of its checkpoints were reached and matched; the file has
// 100.  The first mismatch is reported and ends the run.
template <typename Sha1>
int run_monte_carlo(Sha1 sha1) {
    std::ifstream in(vectors_path("sha1/SHA1Monte.rsp"));
    std::string line;
    Bytes seed;
    int checkpoints = 0;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.rfind("Seed = ", 0) == 0) {
            seed = from_hex(line.substr(7));
        }
        if (line.rfind("MD = ", 0) != 0) {
            continue;
        }
        EXPECT_EQ(seed.size(), 20u);
        Bytes md0 = seed, md1 = seed, md2 = seed;
        for (int i = 3; i < 1003; ++i) {
            Bytes m(md0);
            m.insert(m.end(), md1.begin(), md1.end());
            m.insert(m.end(), md2.begin(), md2.end());
            md0 = md1;
            md1 = md2;
            md2 = sha1(m);
        }
        if (to_hex(md2) != trim(line.substr(5))) {
            ADD_FAILURE() << "Monte Carlo checkpoint " << checkpoints;
            break;
        }
        seed = md2;
        ++checkpoints;
    }
    return checkpoints;
}

}  // namespace pelix_test

#endif
