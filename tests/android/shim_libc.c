/*
 * A stand-in for Android's libc.so, for running an Android-built library in
 * this machine's (glibc's) loader: each name the library takes from bionic,
 * exported with bionic's LIBC version and done by glibc.  Only what the
 * library imports is here; a name missing from it fails at load time (the
 * library is linked with BIND_NOW).
 *
 * The definitions are named shim_<name> and exported as <name>@LIBC, a
 * non-default version, so the calls inside this file still go to glibc.
 */
#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

#define BIONIC(name) __asm__(".symver shim_" #name ", " #name "@LIBC");

/* Bionic's stdin, stdout and stderr at API 21 are &__sF[0..2], three of its
 * FILE records; the stdio calls below map them onto glibc's streams. */
#define BIONIC_FILE_SIZE (sizeof(void *) == 8 ? 152 : 84)
char shim___sF[3 * 152];
BIONIC(__sF)

static FILE *host_file(void *f) {
    char *p = (char *)f;
    if (p >= shim___sF && p < shim___sF + 3 * BIONIC_FILE_SIZE) {
        switch ((p - shim___sF) / BIONIC_FILE_SIZE) {
            case 0:
                return stdin;
            case 1:
                return stdout;
            default:
                return stderr;
        }
    }
    return (FILE *)f;
}

int shim_fprintf(void *f, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = vfprintf(host_file(f), format, args);
    va_end(args);
    return n;
}
BIONIC(fprintf)

int shim_vfprintf(void *f, const char *format, va_list args) {
    return vfprintf(host_file(f), format, args);
}
BIONIC(vfprintf)

size_t shim_fwrite(const void *data, size_t size, size_t count, void *f) {
    return fwrite(data, size, count, host_file(f));
}
BIONIC(fwrite)

int shim_fputs(const char *s, void *f) {
    return fputs(s, host_file(f));
}
BIONIC(fputs)

int shim_fputc(int c, void *f) {
    return fputc(c, host_file(f));
}
BIONIC(fputc)

int shim_fflush(void *f) {
    return fflush(f == NULL ? NULL : host_file(f));
}
BIONIC(fflush)

/* Bionic's assertion failure. */
void shim___assert2(const char *file, int line, const char *function, const char *expression) {
    fprintf(stderr, "%s:%d: %s: assertion \"%s\" failed\n", file, line, function, expression);
    abort();
}
BIONIC(__assert2)

int *shim___errno(void) {
    return &errno;
}
BIONIC(__errno)

/* Bionic's FORTIFY checks that glibc spells differently or lacks. */
size_t shim___strlen_chk(const char *s, size_t size) {
    size_t n = strlen(s);
    if (n >= size) {
        fprintf(stderr, "strlen: read past the buffer\n");
        abort();
    }
    return n;
}
BIONIC(__strlen_chk)

/* The 32-bit ABI reads the stack protector's value from this variable. */
uintptr_t shim___stack_chk_guard = 0x5e11f00du;
BIONIC(__stack_chk_guard)

void shim___stack_chk_fail(void) {
    fprintf(stderr, "stack corruption detected\n");
    abort();
}
BIONIC(__stack_chk_fail)

/* The C runtime of the library's own start and stop (crtbegin_so.o). */
extern int __cxa_atexit(void (*function)(void *), void *argument, void *dso);
extern void __cxa_finalize(void *dso);
int shim___cxa_atexit(void (*function)(void *), void *argument, void *dso) {
    return __cxa_atexit(function, argument, dso);
}
BIONIC(__cxa_atexit)
void shim___cxa_finalize(void *dso) {
    __cxa_finalize(dso);
}
BIONIC(__cxa_finalize)

/* Passed straight on. */
void shim_abort(void) {
    abort();
}
BIONIC(abort)
int shim_raise(int signal_number) {
    return raise(signal_number);
}
BIONIC(raise)
void *shim_malloc(size_t size) {
    return malloc(size);
}
BIONIC(malloc)
void *shim_calloc(size_t count, size_t size) {
    return calloc(count, size);
}
BIONIC(calloc)
void *shim_realloc(void *p, size_t size) {
    return realloc(p, size);
}
BIONIC(realloc)
void shim_free(void *p) {
    free(p);
}
BIONIC(free)
int shim_memcmp(const void *a, const void *b, size_t n) {
    return memcmp(a, b, n);
}
BIONIC(memcmp)
void *shim_memcpy(void *to, const void *from, size_t n) {
    return memcpy(to, from, n);
}
BIONIC(memcpy)
void *shim_memmove(void *to, const void *from, size_t n) {
    return memmove(to, from, n);
}
BIONIC(memmove)
void *shim_memset(void *to, int c, size_t n) {
    return memset(to, c, n);
}
BIONIC(memset)
size_t shim_strlen(const char *s) {
    return strlen(s);
}
BIONIC(strlen)
char *shim_strchr(const char *s, int c) {
    return strchr(s, c);
}
BIONIC(strchr)
int shim_strcmp(const char *a, const char *b) {
    return strcmp(a, b);
}
BIONIC(strcmp)
int shim_strncmp(const char *a, const char *b, size_t n) {
    return strncmp(a, b, n);
}
BIONIC(strncmp)
char *shim_getenv(const char *name) {
    return getenv(name);
}
BIONIC(getenv)
unsigned long shim_getauxval(unsigned long type) {
    return getauxval(type);
}
BIONIC(getauxval)
int shim_sched_yield(void) {
    return sched_yield();
}
BIONIC(sched_yield)
char *shim_strstr(const char *haystack, const char *needle) {
    return strstr(haystack, needle);
}
BIONIC(strstr)
void *shim_fopen(const char *path, const char *mode) {
    return fopen(path, mode);
}
BIONIC(fopen)
char *shim_fgets(char *line, int size, void *f) {
    return fgets(line, size, host_file(f));
}
BIONIC(fgets)
int shim_fclose(void *f) {
    return fclose(host_file(f));
}
BIONIC(fclose)

/* Bionic's pthread_mutex_t is smaller than glibc's on 32-bit ARM (one word),
 * so the shim does not hand it to glibc: its first word is a lock of its
 * own, taken by exchange, which is all the library's one start-and-stop
 * mutex needs in these single-process runs. */
int shim_pthread_mutex_lock(void *mutex) {
    int *word = (int *)mutex;
    while (__atomic_exchange_n(word, 1, __ATOMIC_ACQUIRE) != 0) {
        sched_yield();
    }
    return 0;
}
BIONIC(pthread_mutex_lock)
int shim_pthread_mutex_unlock(void *mutex) {
    __atomic_store_n((int *)mutex, 0, __ATOMIC_RELEASE);
    return 0;
}
BIONIC(pthread_mutex_unlock)
/* The calling thread's identity; the library only hashes it. */
unsigned long shim_pthread_self(void) {
    return (unsigned long)pthread_self();
}
BIONIC(pthread_self)
void shim_arc4random_buf(void *buffer, size_t length) {
    arc4random_buf(buffer, length);
}
BIONIC(arc4random_buf)
