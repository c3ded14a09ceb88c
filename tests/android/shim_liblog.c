/*
 * A stand-in for Android's liblog.so over glibc: a log line goes to standard
 * error as "<priority letter>/<tag>: <text>", where the tests can read it.
 */
#include <stdio.h>

int shim___android_log_write(int priority, const char *tag, const char *text) {
    static const char letters[] = "??VDIWEFS";
    char letter = priority >= 0 && priority < (int)sizeof letters - 1 ? letters[priority] : '?';
    return fprintf(stderr, "%c/%s: %s\n", letter, tag != NULL ? tag : "", text);
}
__asm__(".symver shim___android_log_write, __android_log_write@LIBLOG");
