// log.h - the library's one way to the platform log.
//
// Only the secure-mode query writes log lines.  On Android they go to
// __android_log_write; elsewhere each line goes to stderr in logcat's brief
// form, "<P>/<tag>: <text>", e.g. "I/[PELIX Lib] : LIVE", or where the
// environment variable PELIX_LOG sends it ("off": nowhere; an absolute path:
// appended to that file if it is a regular file, made 0600 if missing), read
// once before the first line.  Programs that
// want the lines elsewhere (tests, the pelix tool) put a wrapper in front of
// pelix_log_write when they link (ld --wrap=pelix_log_write, named once as
// PELIX_LOG_WRITE_SYMBOL in cmake/log.cmake).  It has C linkage so that its
// linker name is its name; hidden, like everything but the public interface.
#ifndef PELIX_CORE_LOG_H
#define PELIX_CORE_LOG_H

// pelix_log_write - writes one line: `text` under `tag` at `priority`.  Both
// texts are NUL-terminated and only read.
extern "C" void pelix_log_write(int priority, const char *tag, const char *text);

namespace pelix {

// Android log priorities (the values of android_LogPriority).
enum LogPriority {
    LOG_PRIORITY_VERBOSE = 2,
    LOG_PRIORITY_DEBUG = 3,
    LOG_PRIORITY_INFO = 4,
    LOG_PRIORITY_WARN = 5,
    LOG_PRIORITY_ERROR = 6,
    LOG_PRIORITY_FATAL = 7
};

// log_write - the library's name for pelix_log_write.
inline void log_write(int priority, const char *tag, const char *text) {
    pelix_log_write(priority, tag, text);
}

}  // namespace pelix

#endif
