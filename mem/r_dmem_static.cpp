// Arena memory method (placeholder until the arena lands).
#include "pelix.h"

namespace {
int r_dmem_static_new(R_DMEM **, const R_DMEM_METH *, R_DMEM *, void *) {
    return R_DMEM_ERR_NULL_ARG;
}
const R_DMEM_METH k_static_method = {"mem_malloc", r_dmem_static_new, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr};
}  // namespace

extern "C" const R_DMEM_METH *R_DMEM_meth_static(void) { return &k_static_method; }
