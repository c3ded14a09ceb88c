// The platform log, with a sink that tests install to capture the lines.

#include "core/log.h"

#ifdef __ANDROID__
#include <android/log.h>
#else
#include <stdio.h>
#endif

namespace {

pelix::LogSink g_sink = nullptr;
void *g_sink_user = nullptr;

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

void pelix::set_log_sink(LogSink sink, void *user) {
    g_sink = sink;
    g_sink_user = user;
}

void pelix::log_write(int priority, const char *tag, const char *text) {
    if (g_sink != nullptr) {
        g_sink(g_sink_user, priority, tag, text);
        return;
    }
#ifdef __ANDROID__
    __android_log_write(priority, tag, text);
#else
    // One fprintf per line keeps a line whole when other output interleaves.
    fprintf(stderr, "%c/%s: %s\n", priority_letter(priority), tag, text);
#endif
}
