// The MULX Montgomery kernel on 32-bit x86 (BMI2 and ADX): every row is one
// call of the MULX/ADCX/ADOX row in mont_mulx_32.S.  A product is the whole
// a * b by rows, a square the triangle of distinct products a_i a_j (i < j)
// by rows, doubled, with the squares a_i^2 added; then one reduction row
// per limb clears the low half, parking each row's carry in the limb the
// row has just cleared, and mont_finish_reduce adds them to the high half.

#include "crypto/mont.h"

#if defined(__i386__)

#include <string.h>

extern "C" pelix::limb_t pelix_mont_addmul_1_mulx32(pelix::limb_t *r, const pelix::limb_t *u,
                                                    size_t n, pelix::limb_t v);

namespace {

using pelix::limb_t;
using pelix::MontModulus;

// t (2 nn limbs) = a * b.
void mul_rows(limb_t *t, const limb_t *a, const limb_t *b, size_t nn) {
    memset(t, 0, nn * sizeof(limb_t));
    for (size_t i = 0; i < nn; ++i) {
        t[i + nn] = pelix_mont_addmul_1_mulx32(t + i, a, nn, b[i]);
    }
}

// t (2 nn limbs) = a * a.  Row i adds a[i+1..nn) * a_i at place 2i + 1 and
// puts its carry at place i + nn, which no earlier row has reached.
void sqr_rows(limb_t *t, const limb_t *a, size_t nn) {
    memset(t, 0, 2 * nn * sizeof(limb_t));
    for (size_t i = 0; i + 1 < nn; ++i) {
        t[i + nn] = pelix_mont_addmul_1_mulx32(t + 2 * i + 1, a + i + 1, nn - 1 - i, a[i]);
    }
    pelix::mont_sqr_double(t, a, nn);
}

// r = t B^-nn mod n for t < n B^nn.
void reduce_rows(limb_t *r, limb_t *t, const MontModulus &m) {
    for (size_t i = 0; i < m.nn; ++i) {
        t[i] = pelix_mont_addmul_1_mulx32(t + i, m.n, m.nn, t[i] * m.inv[0]);
    }
    pelix::mont_finish_reduce(r, t, m);
}

}  // namespace

void pelix::mont_mul_mulx(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                          limb_t *scratch) {
    mul_rows(scratch, a, b, m.nn);
    reduce_rows(r, scratch, m);
}

void pelix::mont_sqr_mulx(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch) {
    sqr_rows(scratch, a, m.nn);
    reduce_rows(r, scratch, m);
}

#endif
