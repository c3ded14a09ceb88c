// library.h - the library as the tool uses it.
#ifndef PELIX_TOOLS_LIBRARY_H
#define PELIX_TOOLS_LIBRARY_H

#include "pelix.h"

#include "cli.h"
#include "core/log.h"
#include "core/owner.h"

#include <stdio.h>

namespace pelix_cli {

// The library's log lines (the secure-mode query's "LIVE" and "RESULT OK")
// are dropped unless the user asked for them with --log; then they go to
// stderr as "pelix: log: <tag><text>".
inline void library_log_line(void *show, int, const char *tag, const char *text) {
    if (show != nullptr) fprintf(stderr, "pelix: log: %s%s\n", tag, text);
}

// LibrarySession - the library initialised over the heap for the lifetime of
// the object.
class LibrarySession {
public:
    explicit LibrarySession(bool show_log = false)
        : ok_(Sec_PELIX_Lib_Init(nullptr, 0) == 0) {
        static int show = 1;
        pelix::set_log_sink(library_log_line, show_log ? &show : nullptr);
    }
    ~LibrarySession() {
        (void)Sec_PELIX_Lib_Close();
        pelix::set_log_sink(nullptr, nullptr);
    }
    LibrarySession(const LibrarySession &) = delete;
    LibrarySession &operator=(const LibrarySession &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// ReadCertificate - the certificate list that the library's reader makes
// from a certificate area, destroyed with the object.
class ReadCertificate {
public:
    // True when the reader accepts the area (result 0).
    bool read(const unsigned char *area, uint32_t length) {
        return Sec_PELIX_GetCertificates(area, length, head_.out()) == 0;
    }
    const Sec_PELIX_CertificateData *first() const { return head_.get(); }

private:
    pelix::Owner<pelix::CertificateList> head_;
};

// Unsigned big-endian bytes without their leading zeros.
inline Bytes strip_zeros(const unsigned char *p, uint32_t length) {
    uint32_t i = 0;
    while (i < length && p[i] == 0) ++i;
    return Bytes(p + i, p + length);
}

}  // namespace pelix_cli

#endif
