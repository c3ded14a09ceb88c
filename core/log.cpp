// The platform log.

#include "core/log.h"

#ifdef __ANDROID__
#include <android/log.h>
#else
#include <stdio.h>
#endif

namespace {

#ifndef __ANDROID__
char priority_letter(int priority) {
    switch (priority) {
    case pelix::LOG_PRIORITY_VERBOSE: return 'V';
    case pelix::LOG_PRIORITY_DEBUG: return 'D';
    case pelix::LOG_PRIORITY_INFO: return 'I';
    case pelix::LOG_PRIORITY_WARN: return 'W';
    case pelix::LOG_PRIORITY_ERROR: return 'E';
    case pelix::LOG_PRIORITY_FATAL: return 'F';
    default: return '?';
    }
}
#endif

}  // namespace

void pelix::log_write(int priority, const char *tag, const char *text) {
#ifdef __ANDROID__
    __android_log_write(priority, tag, text);
#else
    // One fprintf per line keeps a line whole when other output interleaves.
    fprintf(stderr, "%c/%s: %s\n", priority_letter(priority), tag, text);
#endif
}
