// seams.h - test doubles that tests, fuzz targets and benchmarks link around
// the library's objects.
//
// The shipped library has no hook of its own.  Each seam here is a wrapper
// that the linker puts in front of one library function (GNU ld and lld
// --wrap, set up by the seam's CMake target): every call from another object
// reaches the wrapper, which answers itself or forwards to the real function.
// A program links a seam target only when it uses it:
//
//   pelix_heap_seam    RSA_CK_malloc / RSA_CK_realloc / RSA_CK_free  (FaultHeap)
//   pelix_digest_seam  R1_DGST_CTX_update / _final / _ctrl  (fail_nth_digest_*,
//                      set_digest_update_hook)
//   pelix_log_seam     pelix_log_write  (set_log_sink, LogCapture, QuietLog)
//
// None of them is thread-safe to install or arm: do it while no other thread
// is inside the library.
#ifndef PELIX_TESTS_SUPPORT_SEAMS_H
#define PELIX_TESTS_SUPPORT_SEAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace pelix_test {

// --- the heap under the heap method ----------------------------------------

// FaultHeap - while alive, the heap method's hooks go through it (one at a
// time).  Every block comes from the process heap with one call, and every
// block given back is one call, so counting at malloc itself still adds up;
// the bookkeeping takes no memory.  Allocations (malloc and realloc) are
// numbered from 1 from the last arm(); the one numbered `fail_at` returns
// null, as do all of them while refuse_all() is on.  Blocks given back that
// it did not hand out are counted, and passed to the process heap.
class FaultHeap {
public:
    FaultHeap();
    ~FaultHeap();
    FaultHeap(const FaultHeap &) = delete;
    FaultHeap &operator=(const FaultHeap &) = delete;

    // arm - numbers allocations again from 1 and fails number `fail_at`
    // (0: none).
    void arm(long fail_at);
    // refuse_malloc, refuse_realloc - every such call returns null while on.
    void refuse_malloc(bool on);
    void refuse_realloc(bool on);
    void refuse_all(bool on) {
        refuse_malloc(on);
        refuse_realloc(on);
    }
    // fill - new blocks, and the grown part of a realloc, come filled with
    // `byte` (what a heap may hand out) instead of left as they are.
    void fill(unsigned char byte);
    // move_on_realloc - every realloc of a block it holds hands out a new
    // block and frees the old one (two heap calls), so that a caller still
    // using the old address is caught.
    void move_on_realloc(bool on);

    long allocations() const;             // malloc and realloc calls since arm()
    bool failed() const;                  // the armed allocation was reached
    long live() const;                    // blocks handed out and not given back
    bool holds(const void *block) const;  // `block` is one of them
    long mallocs() const;                 // malloc calls since construction
    long reallocs() const;                // realloc calls since construction
    long frees() const;                   // free calls with a block, since construction
    long unknown_frees() const;           // of those, blocks it never handed out
    long calls() const;                   // every hook call, null frees included
    size_t last_realloc_size() const;
};

// --- the digest side of the toolkit ----------------------------------------

// The status a failing digest call returns.
constexpr int k_injected_failure = 20004;

// fail_nth_digest_update - after this call, the nth well-formed call of
// R1_DGST_CTX_update (1 = the very next one) returns k_injected_failure and
// absorbs nothing; all others go through.  0 disarms.  Calls the toolkit
// refuses for their arguments are not counted.  Safe from any thread.
void fail_nth_digest_update(uint32_t n);
// fail_nth_digest_final - the same for R1_DGST_CTX_final; the failing call
// writes no digest.
void fail_nth_digest_final(uint32_t n);
// fail_nth_digest_ctrl - the same for R1_DGST_CTX_ctrl's length query; the
// failing call writes nothing.
void fail_nth_digest_ctrl(uint32_t n);

// DigestUpdateHook - runs in the calling thread just before a well-formed
// R1_DGST_CTX_update absorbs its bytes (before a failure armed above, too);
// `number` counts such updates from 1 since the hook was set.  It may change
// memory the update is about to read: that is what it is for.
using DigestUpdateHook = void (*)(void *user, uint32_t number);
// set_digest_update_hook - installs `hook` with its `user` word; nullptr
// removes it.  Not thread-safe: set it while no other thread is inside the
// library.
void set_digest_update_hook(DigestUpdateHook hook, void *user);

// --- the platform log --------------------------------------------------------

// LogSink - receives every library log line in place of the platform log.
// The strings are valid only during the call.
using LogSink = void (*)(void *user, int priority, const char *tag, const char *text);
// set_log_sink - installs `sink` with its `user` word, or restores the
// platform log for nullptr.
void set_log_sink(LogSink sink, void *user);

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
    bool operator==(const LogLine &o) const {
        return std::tie(priority, tag, text) == std::tie(o.priority, o.tag, o.text);
    }
};

// LogCapture - collects every log line while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    std::vector<LogLine> lines;
};

// QuietLog - drops every log line while it lives (the secure-mode query
// writes two on every certificate check).
class QuietLog {
public:
    QuietLog();
    ~QuietLog();
    QuietLog(const QuietLog &) = delete;
    QuietLog &operator=(const QuietLog &) = delete;
};

}  // namespace pelix_test

#endif
