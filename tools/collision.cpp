// The tool's use of the library's detecting SHA-1 (collision.h).

#include "collision.h"

#include "crypto/select.h"
#include "json.h"

namespace pelix_cli {

// Wraps the library's detecting SHA-1 and words what it finds. The constructor begins the state,
// update feeds it and finish gives digest and hit together; detecting_sha1_of runs all three over
// one buffer.
DetectingSha1::DetectingSha1() {
    pelix::sha1_begin(&state_, pelix::sha1_kernel_chosen());
}

void DetectingSha1::update(const unsigned char *data, size_t length) {
    pelix::sha1_absorb(&state_, data, length);
}

void DetectingSha1::finish(unsigned char *digest, pelix::Sha1Hit *hit) {
    pelix::sha1_finish(&state_, digest, hit);
}

pelix::Sha1Hit detecting_sha1_of(const unsigned char *data, size_t length, unsigned char *digest) {
    DetectingSha1 sha1;
    sha1.update(data, length);
    pelix::Sha1Hit hit;
    sha1.finish(digest, &hit);
    return hit;
}

// The class number becomes that many letters I, so class 2 with 52 and 0 gives "II(52,0)".
std::string disturbance_vector_name(uint32_t vector) {
    uint32_t cls = 0, k = 0, b = 0;
    pelix::sha1_dv_describe(vector, &cls, &k, &b);
    return std::string(cls, 'I') + "(" + std::to_string(k) + "," + std::to_string(b) + ")";
}

// SHA-1 blocks are 64 bytes, so block 4 starts at offset 256.
std::string collision_text(const pelix::Sha1Hit &hit, const std::string &of) {
    return "carries a SHA-1 collision attack (block at offset " + std::to_string(hit.block * 64) +
           of + ", disturbance vector " + disturbance_vector_name(hit.vector) + ")";
}

std::string collision_json(const pelix::Sha1Hit &hit) {
    if (hit.found == 0) {
        return "null";
    }
    // The offset is the same byte count as in collision_text, so both outputs agree.
    JsonObject out;
    out.number("offset", hit.block * 64).string("vector", disturbance_vector_name(hit.vector));
    return out.text();
}

}  // namespace pelix_cli
