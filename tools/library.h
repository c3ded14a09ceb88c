// library.h - the library as the tool uses it.
#ifndef PELIX_TOOLS_LIBRARY_H
#define PELIX_TOOLS_LIBRARY_H

#include "pelix.h"

#include "cli.h"
#include "core/owner.h"
#include "verify/certificate_reader.h"

#include <stdio.h>

namespace pelix_cli {

// show_library_log - the library's log lines (the secure-mode query's
// "LIVE" and "RESULT OK") are dropped unless `show`; then they go to stderr
// as "pelix: log: <tag><text>".  Dropped until first called.
// (tools/library_log.cpp)
void show_library_log(bool show);

// library_memory_refused - true once the process heap has refused the
// library a block (tools/library_memory.cpp).  Whatever the library answered
// after that is no verdict on its input: it failed for lack of memory.
bool library_memory_refused();
// library_out_of_memory - says so for `command` on stderr; EXIT_ERROR.
int library_out_of_memory(const char *command);

// LibrarySession - the library initialised over the heap for the lifetime of
// the object.
class LibrarySession {
public:
    explicit LibrarySession(bool show_log = false) : ok_(Sec_PELIX_Lib_Init(nullptr, 0) == 0) {
        show_library_log(show_log);
    }
    ~LibrarySession() {
        (void)Sec_PELIX_Lib_Close();
        show_library_log(false);
    }
    LibrarySession(const LibrarySession &) = delete;
    LibrarySession &operator=(const LibrarySession &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// ReadCertificate - the certificate list that the library's reader makes
// from a certificate area, destroyed with the object, and the first field
// the reader could not read.
class ReadCertificate {
public:
    // True when the reader accepts the area (Sec_PELIX_GetCertificates
    // would answer 0).
    bool read(const unsigned char *area, uint32_t length) {
        missing_ = pelix::read_certificates(area, length, head_.out());
        return missing_ == pelix::CERT_WHOLE;
    }
    const Sec_PELIX_CertificateData *first() const { return head_.get(); }
    pelix::CertField missing() const { return missing_; }

private:
    pelix::Owner<pelix::CertificateList> head_;
    pelix::CertField missing_ = pelix::CERT_RECORD;
};

// Unsigned big-endian bytes without their leading zeros.
inline Bytes strip_zeros(const unsigned char *p, uint32_t length) {
    uint32_t i = 0;
    while (i < length && p[i] == 0) {
        ++i;
    }
    return Bytes(p + i, p + length);
}

}  // namespace pelix_cli

#endif
