// The platform log.

#include "core/log.h"

#ifdef __ANDROID__
#include <android/log.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef __ANDROID__
char priority_letter(int priority) {
    switch (priority) {
        case pelix::LOG_PRIORITY_VERBOSE:
            return 'V';
        case pelix::LOG_PRIORITY_DEBUG:
            return 'D';
        case pelix::LOG_PRIORITY_INFO:
            return 'I';
        case pelix::LOG_PRIORITY_WARN:
            return 'W';
        case pelix::LOG_PRIORITY_ERROR:
            return 'E';
        case pelix::LOG_PRIORITY_FATAL:
            return 'F';
        default:
            return '?';
    }
}

// Where the lines go on a host, chosen by the environment variable PELIX_LOG:
// unset, empty or "stderr": standard error; "off": nowhere; an absolute path:
// appended to that file, made 0600 if missing (standard error when it cannot
// be opened or is not a regular file).  Any other value leaves standard
// error.
enum class LogTarget { Stderr, Off, File };

struct HostLog {
    LogTarget target = LogTarget::Stderr;
    int fd = -1;
};

// open_log_file - the regular file at `path` for appending, made 0600 (less
// the umask) if missing; -1 for anything else.  The open does not block: a
// FIFO without a reader would otherwise hold the first line, and every thread
// that logs, in open.  Blocking writes are restored once the file is known to
// be regular.
int open_log_file(const char *path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

HostLog open_host_log() {
    HostLog log;
#ifdef __GLIBC__
    // Ignored in set-user-ID and similar programs: the caller's environment
    // must not choose files that such a program opens for writing.
    const char *value = secure_getenv("PELIX_LOG");
#else
    const char *value = getenv("PELIX_LOG");
#endif
    if (value == nullptr) {
        return log;
    }
    if (strcmp(value, "off") == 0) {
        log.target = LogTarget::Off;
    } else if (value[0] == '/') {
        log.fd = open_log_file(value);
        if (log.fd >= 0) {
            log.target = LogTarget::File;
        }
    }
    return log;
}

// Read once, before the first line; the file stays open for the process.
// pthread_once rather than a function-local static: the static's guard would
// make the library need the C++ runtime's shared object on Linux.
HostLog g_host_log;
pthread_once_t g_host_log_once = PTHREAD_ONCE_INIT;

void read_host_log() {
    g_host_log = open_host_log();
}

const HostLog &host_log() {
    pthread_once(&g_host_log_once, read_host_log);
    return g_host_log;
}
#endif

}  // namespace

extern "C" void pelix_log_write(int priority, const char *tag, const char *text) {
#ifdef __ANDROID__
    __android_log_write(priority, tag, text);
#else
    const HostLog &log = host_log();
    if (log.target == LogTarget::Off) {
        return;
    }
    if (log.target == LogTarget::File) {
        // One write per line (O_APPEND) keeps lines whole between threads
        // and processes sharing the file.
        char line[256];
        int length =
            snprintf(line, sizeof line, "%c/%s: %s\n", priority_letter(priority), tag, text);
        if (length > 0) {
            size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length)
                                                                    : sizeof line - 1;
            (void)!write(log.fd, line, size);
        }
        return;
    }
    // One fprintf per line keeps a line whole when other output interleaves.
    fprintf(stderr, "%c/%s: %s\n", priority_letter(priority), tag, text);
#endif
}
