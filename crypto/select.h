// select.h - the one kernel selector of the toolkit, for SHA-1 and for
// Montgomery multiplication alike.
//
// Internal to the library.  Each family has one table, in select.cpp, of
// entries (Sha1Kernel in sha1.h, MontKernel in mont.h) that begin the same
// way, {name, needs, entry points...}, listed "portable" first and then in
// rising order of preference.  Those tables are where the kernels are named:
// a kernel's name is its PELIX_CPU_DISABLE word, the suffix of its entry
// points and the name of its file (sha1_<name>.cpp, mont_<name>*.cpp).  For
// each family the selector takes, once per process, the last entry that the
// CPU can run (cpu.h) and PELIX_CPU_DISABLE does not rule out; "portable" is
// never ruled out, so there always is one.
//
// PELIX_CPU_DISABLE is read once, at the first choice (with secure_getenv
// where the C library has it, so a set-user-ID program ignores it): a
// comma-separated list of family names ("sha1", "mont"), which rule out
// every kernel of that family but "portable", the tables' kernel names, or
// "all".  Unknown names are ignored.  Tests use it to run every path a
// machine has; users use it to rule a kernel out while diagnosing.
#ifndef PELIX_CRYPTO_SELECT_H
#define PELIX_CRYPTO_SELECT_H

#include <stddef.h>

namespace pelix {

struct Sha1Kernel;
struct MontKernel;

// The same four calls for each family, kernels passed and returned by
// pointer into the family's table:
//   *_kernels - the table: every kernel built into this library, "portable"
//     first, then the others in rising order of preference; *out_count gets
//     their number.  Not all of them need run on this CPU.
//   *_kernel_runs_here - whether the CPU offers what `k` needs
//     (PELIX_CPU_DISABLE aside); tests and benchmarks run each kernel it
//     admits.
//   *_kernel_usable - it runs here and PELIX_CPU_DISABLE does not rule it
//     out.
//   *_kernel_chosen - the last usable kernel of the table, the one the
//     library uses (so PELIX_CPU_DISABLE=sha1 or =mont selects the portable
//     one); chosen on first use, once.
const Sha1Kernel *sha1_kernels(size_t *out_count);
bool sha1_kernel_runs_here(const Sha1Kernel *k);
bool sha1_kernel_usable(const Sha1Kernel *k);
const Sha1Kernel *sha1_kernel_chosen();

const MontKernel *mont_kernels(size_t *out_count);
bool mont_kernel_runs_here(const MontKernel *k);
bool mont_kernel_usable(const MontKernel *k);
const MontKernel *mont_kernel_chosen();

// kernel_ruled_out - whether the PELIX_CPU_DISABLE value `list` (NULL: not
// set) rules out kernel `name` of `family`.  "portable" never is.
bool kernel_ruled_out(const char *list, const char *family, const char *name);

}  // namespace pelix

#endif
