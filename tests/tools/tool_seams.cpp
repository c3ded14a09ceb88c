// tool_seams.cpp - the pelix tool with two test doubles linked around it
// (GNU ld --wrap, set up in CMakeLists.txt), for what a test cannot make
// happen from outside at a chosen moment:
//
//   PELIX_TEST_FAIL_MALLOC=N   the Nth call of malloc or realloc made by the
//                              library's objects (its heap method's blocks)
//                              returns null; the tool's own memory comes
//                              through operator new and is not touched.
//   PELIX_TEST_CHANGE_ON_READ=append:PATH or touch:PATH
//                              after the first read that returns bytes of
//                              PATH, one byte is appended to PATH, or its
//                              modification time is moved a second on.

#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
void *__real_malloc(size_t size);
void *__real_realloc(void *block, size_t size);
ssize_t __real_read(int fd, void *buffer, size_t length);
void *__wrap_malloc(size_t size);
void *__wrap_realloc(void *block, size_t size);
ssize_t __wrap_read(int fd, void *buffer, size_t length);
}

namespace {

long g_allocations = 0;
bool g_changed = false;

// True when this allocation is the one to fail.
bool fail_this_allocation() {
    const char *n = getenv("PELIX_TEST_FAIL_MALLOC");
    return n != nullptr && ++g_allocations == atol(n);
}

void change_after_read(int fd) {
    const char *change = getenv("PELIX_TEST_CHANGE_ON_READ");
    if (change == nullptr || g_changed) {
        return;
    }
    const char *colon = strchr(change, ':');
    if (colon == nullptr) {
        return;
    }
    const char *path = colon + 1;
    struct stat read_from, named;
    if (fstat(fd, &read_from) != 0 || stat(path, &named) != 0 || read_from.st_dev != named.st_dev ||
        read_from.st_ino != named.st_ino) {
        return;
    }
    g_changed = true;
    if (strncmp(change, "append:", 7) == 0) {
        const int out = open(path, O_WRONLY | O_APPEND);
        if (out >= 0) {
            (void)!write(out, "!", 1);
            close(out);
        }
    } else if (strncmp(change, "touch:", 6) == 0) {
        struct timespec times[2] = {named.st_atim, named.st_mtim};
        times[1].tv_sec += 1;
        (void)utimensat(AT_FDCWD, path, times, 0);
    }
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
    return fail_this_allocation() ? nullptr : __real_malloc(size);
}

extern "C" void *__wrap_realloc(void *block, size_t size) {
    return fail_this_allocation() ? nullptr : __real_realloc(block, size);
}

extern "C" ssize_t __wrap_read(int fd, void *buffer, size_t length) {
    const ssize_t n = __real_read(fd, buffer, length);
    if (n > 0) {
        change_after_read(fd);
    }
    return n;
}
