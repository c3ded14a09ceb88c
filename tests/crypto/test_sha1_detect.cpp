// SHA-1 collision detection on every kernel this CPU runs: the public attack
// files whole, in chunks and with a common suffix, with sha1cdsum as the
// oracle for the safe digests; random and structured content that must keep
// its plain SHA-1 (OpenSSL and sha1cdsum agree); and the generated condition
// checks against a plain reading of the disturbance-vector data.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/select.h"
#include "crypto/sha1.h"
#include "crypto/sha1_fused.h"
#include "mini_json.h"
#include "support/test_support.h"

using pelix_test::Bytes;

namespace {

const char k_dir[] = "sha1-collisions";

struct Digest {
    std::string hex;
    pelix::Sha1Hit hit;
};

// `msg` through kernel `k`, fed in pieces of `chunk` bytes (0: at once).
Digest hash_with(const pelix::Sha1Kernel *k, const Bytes &msg, size_t chunk) {
    pelix::Sha1State s;
    pelix::sha1_begin(&s, k);
    for (size_t done = 0; done < msg.size();) {
        const size_t n = chunk == 0 ? msg.size() : std::min(chunk, msg.size() - done);
        pelix::sha1_absorb(&s, msg.data() + done, n);
        done += n;
    }
    uint8_t out[20];
    Digest d;
    pelix::sha1_finish(&s, out, &d.hit);
    d.hex = pelix_test::to_hex(out, 20);
    return d;
}

std::string plain_sha1(const Bytes &msg) {
    unsigned char md[20];
    SHA1(msg.data(), msg.size(), md);
    return pelix_test::to_hex(md, 20);
}

std::string vector_name(uint32_t vector) {
    uint32_t cls = 0, k = 0, b = 0;
    pelix::sha1_dv_describe(vector, &cls, &k, &b);
    return std::string(cls, 'I') + "(" + std::to_string(k) + "," + std::to_string(b) + ")";
}

bool have_sha1cdsum() {
    return std::system("command -v sha1cdsum >/dev/null 2>&1") == 0;
}

// sha1cdsum over the files: path -> {digest, whether it reported *coll*}.
std::map<std::string, std::pair<std::string, bool>> sha1cdsum(
    const std::vector<std::string> &paths) {
    std::string cmd = "sha1cdsum";
    for (const std::string &p : paths) {
        cmd += " '" + p + "'";
    }
    std::map<std::string, std::pair<std::string, bool>> out;
    FILE *pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') {
            l.pop_back();
        }
        const std::string hex = l.substr(0, 40);
        const bool coll = l.compare(40, 8, " *coll* ") == 0;
        out[l.substr(coll ? 48 : 42)] = {hex, coll};
    }
    pclose(pipe);
    return out;
}

std::string temp_dir() {
    char tmpl[] = "/tmp/pelix-sha1dc-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    return dir != nullptr ? dir : "";
}

void write_file(const std::string &path, const Bytes &data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

std::vector<const pelix::Sha1Kernel *> all_kernels() {
    size_t n = 0;
    const pelix::Sha1Kernel *k = pelix::sha1_kernels(&n);
    std::vector<const pelix::Sha1Kernel *> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(&k[i]);
    }
    return out;
}

class Sha1Detect : public testing::TestWithParam<const pelix::Sha1Kernel *> {
protected:
    void SetUp() override {
        if (!pelix::sha1_kernel_runs_here(GetParam())) {
            GTEST_SKIP() << GetParam()->name << " does not run on this CPU";
        }
    }
};

// The safe digests and the block that completes each attack, as the data's
// README gives them (sha1cdsum prints the same).
struct AttackFile {
    const char *name;
    const char *safe;
    uint64_t offset;
};
const AttackFile k_attacks[] = {
    {"shattered-1.pdf", "16e96b70000dd1e7c85b8368ee197754400e58ec", 256},
    {"shattered-2.pdf", "e1761773e6a35916d99f891b77663e6405313587", 256},
    {"sha-mbles-1.bin", "4f3d9be4a472c4dae83c6314aa6c36a064c1fd14", 576},
    {"sha-mbles-2.bin", "9ed5d77a4f48be1dbf3e9e15650733eb850897f2", 576},
};

TEST_P(Sha1Detect, AttackFilesGiveTheSafeDigestInAnyChunking) {
    PELIX_REQUIRE_VECTORS(k_dir);
    for (const AttackFile &f : k_attacks) {
        const Bytes file = pelix_test::read_file_or_die(
            pelix_test::vectors_path(std::string(k_dir) + "/" + f.name));
        for (size_t chunk : {0, 1, 63, 64, 65, 4096}) {
            SCOPED_TRACE(std::string(f.name) + ", chunks of " + std::to_string(chunk));
            const Digest d = hash_with(GetParam(), file, chunk);
            EXPECT_EQ(d.hex, f.safe);
            EXPECT_EQ(d.hit.found, 1u);
            EXPECT_EQ(vector_name(d.hit.vector), "II(52,0)");
            EXPECT_EQ(d.hit.block * 64, f.offset);
        }
    }
}

// A collision survives a common suffix; so does the detection, and the two
// files still get different digests, as sha1cdsum gives them.
TEST_P(Sha1Detect, CommonSuffixKeepsTheDetection) {
    PELIX_REQUIRE_VECTORS(k_dir);
    if (!have_sha1cdsum()) {
        GTEST_SKIP() << "sha1cdsum is not installed";
    }
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::mt19937 rng(25);
    Bytes suffix(1000 + 37);
    for (unsigned char &b : suffix) {
        b = static_cast<unsigned char>(rng());
    }
    std::vector<std::string> paths;
    std::vector<Bytes> files;
    for (const AttackFile &f : k_attacks) {
        Bytes file = pelix_test::read_file_or_die(
            pelix_test::vectors_path(std::string(k_dir) + "/" + f.name));
        file.insert(file.end(), suffix.begin(), suffix.end());
        paths.push_back(dir + "/" + f.name);
        write_file(paths.back(), file);
        files.push_back(file);
    }
    const auto oracle = sha1cdsum(paths);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_EQ(oracle.count(paths[i]), 1u);
        EXPECT_TRUE(oracle.at(paths[i]).second) << "sha1cdsum saw no attack";
        for (size_t chunk : {0, 65}) {
            const Digest d = hash_with(GetParam(), files[i], chunk);
            EXPECT_EQ(d.hex, oracle.at(paths[i]).first);
            EXPECT_EQ(d.hit.found, 1u);
            EXPECT_EQ(d.hit.block * 64, k_attacks[i].offset);
        }
        if (i % 2 == 1) {
            EXPECT_EQ(plain_sha1(files[i]), plain_sha1(files[i - 1])) << "the pair collides";
            EXPECT_NE(hash_with(GetParam(), files[i], 0).hex,
                      hash_with(GetParam(), files[i - 1], 0).hex);
        }
    }
    for (const std::string &p : paths) {
        unlink(p.c_str());
    }
    rmdir(dir.c_str());
}

// Anything else keeps its plain SHA-1: random and structured content of many
// lengths, with OpenSSL and sha1cdsum agreeing, and nothing reported.
TEST_P(Sha1Detect, OtherContentKeepsItsPlainSha1) {
    const bool oracle = have_sha1cdsum();
    const std::string dir = oracle ? temp_dir() : "";
    std::mt19937 rng(2017);
    std::vector<Bytes> msgs;
    for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 128, 1000, 4099, 65536 + 7}) {
        Bytes random(len), zeros(len, 0), ones(len, 0xFF), ramp(len);
        for (size_t i = 0; i < len; ++i) {
            random[i] = static_cast<unsigned char>(rng());
            ramp[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
        }
        msgs.insert(msgs.end(), {random, zeros, ones, ramp});
    }
    // Near misses: the attack files with one bit of the colliding block flipped.
    if (pelix_test::vectors_present(k_dir)) {
        for (const AttackFile &a : {k_attacks[0], k_attacks[3]}) {
            Bytes f = pelix_test::read_file_or_die(
                pelix_test::vectors_path(std::string(k_dir) + "/" + a.name));
            f[a.offset + 9] ^= 0x10;
            msgs.push_back(f);
        }
    }
    std::vector<std::string> paths;
    for (size_t i = 0; i < msgs.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i) + ", " + std::to_string(msgs[i].size()) +
                     " bytes");
        const Digest d = hash_with(GetParam(), msgs[i], 0);
        EXPECT_EQ(d.hex, plain_sha1(msgs[i]));
        EXPECT_EQ(d.hit.found, 0u);
        if (oracle) {
            paths.push_back(dir + "/m" + std::to_string(i));
            write_file(paths.back(), msgs[i]);
        }
    }
    if (!oracle) {
        return;
    }
    const auto sums = sha1cdsum(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        ASSERT_EQ(sums.count(paths[i]), 1u) << paths[i];
        EXPECT_EQ(sums.at(paths[i]).first, plain_sha1(msgs[i])) << paths[i];
        EXPECT_FALSE(sums.at(paths[i]).second) << paths[i];
        unlink(paths[i].c_str());
    }
    rmdir(dir.c_str());
}

// The plain entry point of every kernel stays plain SHA-1: the attack block
// compresses to the colliding chaining value, so both files end alike.
TEST_P(Sha1Detect, PlainEntryDoesNotDetect) {
    PELIX_REQUIRE_VECTORS(k_dir);
    uint32_t h[2][5];
    for (int f = 0; f < 2; ++f) {
        const Bytes file = pelix_test::read_file_or_die(
            pelix_test::vectors_path(std::string(k_dir) + "/" + k_attacks[f].name));
        const uint32_t iv[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
        std::copy(iv, iv + 5, h[f]);
        GetParam()->plain(h[f], file.data(), 5);
    }
    EXPECT_TRUE(std::equal(h[0], h[0] + 5, h[1]));
}

INSTANTIATE_TEST_SUITE_P(All, Sha1Detect, testing::ValuesIn(all_kernels()),
                         pelix_test::kernel_name);

// The disturbance vectors as data: per vector its conditions (i, p, j, q, x).
struct Condition {
    int i, p, j, q, x;
};
struct Vector {
    std::string name;
    uint32_t bit;
    std::vector<Condition> conditions;
};

std::vector<Vector> read_vectors() {
    std::ifstream in(pelix_test::vectors_path(std::string(k_dir) + "/disturbance-vectors.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pelix_json::Value doc;
    EXPECT_TRUE(pelix_json::Parser(text).parse(&doc));
    std::vector<Vector> out;
    for (const pelix_json::Value &v : doc["dvs"].items) {
        Vector vec;
        vec.name = v["name"].text;
        vec.bit = static_cast<uint32_t>(v["mask_bit"].number);
        for (const pelix_json::Value &c : v["conditions"].items) {
            vec.conditions.push_back(
                {static_cast<int>(c["a"].items[0].number), static_cast<int>(c["a"].items[1].number),
                 static_cast<int>(c["b"].items[0].number), static_cast<int>(c["b"].items[1].number),
                 static_cast<int>(c["xor"].number)});
        }
        out.push_back(vec);
    }
    return out;
}

bool holds(const Condition &c, const uint32_t w[80]) {
    return static_cast<int>(((w[c.i] >> c.p) ^ (w[c.j] >> c.q)) & 1) == c.x;
}

// sha1_dv_conditions, and on x86-64 the SSE2 loop that stands in for it
// there, which must agree.
uint32_t conditions(const uint32_t w[80]) {
    const uint32_t mask = pelix::sha1_dv_conditions(w);
#if defined(__x86_64__)
    EXPECT_EQ(pelix::sha1_sse_conditions(w, 0, _mm_setzero_si128()), mask);
#endif
    return mask;
}

uint32_t plain_mask(const std::vector<Vector> &dvs, const uint32_t w[80]) {
    uint32_t mask = 0;
    for (const Vector &v : dvs) {
        bool all = true;
        for (const Condition &c : v.conditions) {
            all = all && holds(c, w);
        }
        mask |= all ? 1u << v.bit : 0;
    }
    return mask;
}

// Changes bits of `w` so that all of `conds` hold.  Each condition ties two
// bits by an XOR: walk each connected set of bits from its first bit, which
// keeps its random value, setting every bit reached from its neighbour.
void meet(const std::vector<Condition> &conds, uint32_t w[80]) {
    std::vector<bool> visited(80 * 32, false);
    auto bit_of = [](int i, int p) { return static_cast<size_t>(i * 32 + p); };
    for (const Condition &start : conds) {
        if (visited[bit_of(start.i, start.p)]) {
            continue;
        }
        std::vector<std::pair<int, int>> queue = {{start.i, start.p}};
        visited[bit_of(start.i, start.p)] = true;
        for (size_t k = 0; k < queue.size(); ++k) {
            const auto [i, p] = queue[k];
            for (const Condition &c : conds) {
                int oi = -1, op = -1;
                if (c.i == i && c.p == p) {
                    oi = c.j, op = c.q;
                } else if (c.j == i && c.q == p) {
                    oi = c.i, op = c.p;
                }
                if (oi < 0 || visited[bit_of(oi, op)]) {
                    continue;
                }
                if (!holds(c, w)) {
                    w[oi] ^= 1u << op;
                }
                visited[bit_of(oi, op)] = true;
                queue.emplace_back(oi, op);
            }
        }
    }
}

TEST(Sha1Conditions, AgreeWithTheData) {
    PELIX_REQUIRE_VECTORS(k_dir);
    const std::vector<Vector> dvs = read_vectors();
    ASSERT_EQ(dvs.size(), 32u);
    std::mt19937 rng(373);
    uint32_t w[80];
    auto randomize = [&] {
        for (uint32_t &x : w) {
            x = rng();
        }
    };
    // Random words: mostly no vector passes, now and then one does.
    uint32_t seen = 0;
    for (int n = 0; n < 200000; ++n) {
        randomize();
        const uint32_t want = plain_mask(dvs, w);
        seen |= want;
        ASSERT_EQ(conditions(w), want) << "random words, round " << n;
    }
    // Expanded random blocks, as a kernel hands them over.
    for (int n = 0; n < 20000; ++n) {
        uint8_t block[64];
        for (uint8_t &b : block) {
            b = static_cast<uint8_t>(rng());
        }
        pelix::sha1_expand(w, block);
        const uint32_t want = plain_mask(dvs, w);
        seen |= want;
        ASSERT_EQ(conditions(w), want) << "expanded block, round " << n;
    }
    EXPECT_NE(seen, 0u);
    // Words built to pass each vector's conditions (others pass or not by
    // chance), and the same with one of its conditions broken.
    for (const Vector &v : dvs) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.name, vector_name(v.bit));
        for (int n = 0; n < 2000; ++n) {
            randomize();
            meet(v.conditions, w);
            const uint32_t want = plain_mask(dvs, w);
            ASSERT_NE(want & (1u << v.bit), 0u) << "could not meet the conditions";
            ASSERT_EQ(conditions(w), want);
            const Condition &c = v.conditions[static_cast<size_t>(n) % v.conditions.size()];
            w[c.i] ^= 1u << c.p;
            const uint32_t broken = conditions(w);
            ASSERT_EQ(broken, plain_mask(dvs, w));
            ASSERT_EQ(broken & (1u << v.bit), 0u);
        }
    }
}

// The conditions read W[35..64] only: the other words change nothing.
TEST(Sha1Conditions, ReadOnlyWords35To64) {
    std::mt19937 rng(64);
    for (int n = 0; n < 1000; ++n) {
        uint32_t w[80], w2[80];
        for (int t = 0; t < 80; ++t) {
            w[t] = rng();
            w2[t] = (t >= 35 && t <= 64) ? w[t] : rng();
        }
        ASSERT_EQ(conditions(w), conditions(w2));
    }
}

}  // namespace
