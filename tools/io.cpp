// Files, standard streams, content streaming and option parsing.

#include "cli.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace pelix_cli {

namespace {

// Moves bytes between memory and files or standard streams, and turns command lines into option
// values. Each reader opens its input with open_input, loops over read_some until the end and
// finishes with close_input; those that keep the whole input share read_rest and its limit, while
// stream_content hands each chunk to a sink. Failures return false with the message in *error, and
// the command prints it, usually through fail. start_command is the exception: it prints parsing
// errors itself and gives back the exit status.
constexpr size_t k_chunk = 64 * 1024;
// Content above this size gets a progress line on a terminal.
constexpr uint64_t k_progress_threshold = 4u * 1024 * 1024;
// Distance between two redraws; without it the line would be rewritten for each 64 KiB chunk.
constexpr uint64_t k_progress_step = 1u * 1024 * 1024;

std::string display_name(const std::string &path) {
    return path == "-" ? std::string("standard input") : path;
}

// Reads errno, so call it right after the failed call, before a close or another call can
// overwrite it.
std::string errno_text(const std::string &what, const std::string &path) {
    return what + " " + display_name(path) + ": " + strerror(errno);
}

// The one wording for a path that names a folder where a file is due.
std::string folder_text(const std::string &path) {
    return path + " is a folder, not a file";
}

// The one wording for an input over k_max_read, in every command.
std::string too_large_text(const std::string &path) {
    return display_name(path) + " is over " + size_text(k_max_read) +
           ", the limit for a certificate, a key, or a block read from a pipe or a device";
}

// Which of the descriptors 0 to 2 were closed when pelix started.
bool g_closed[3] = {false, false, false};

// Opens `path` for reading; "-" is standard input (not closed afterwards).
int open_input(const std::string &path, std::string *error) {
    if (path == "-") {
        if (g_closed[STDIN_FILENO]) {
            *error = "standard input is closed, so - has nothing to read";
            return -1;
        }
        return STDIN_FILENO;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EISDIR) {
            *error = folder_text(path);
        } else {
            *error = errno_text("cannot open", path);
        }
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        *error = folder_text(path);
        return -1;
    }
    return fd;
}

void close_input(int fd) {
    // Standard input was not opened here, so it is left open.
    if (fd != STDIN_FILENO) {
        close(fd);
    }
}

// Reads up to `length` bytes, retrying on interruption; -1 on error.
ssize_t read_some(int fd, unsigned char *buffer, size_t length) {
    // May return fewer bytes than asked for, as pipes do; only 0 means the end, so callers loop
    // until they see it.
    for (;;) {
        ssize_t n = read(fd, buffer, length);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// Appends what is left of `fd` to *out, refusing more than `limit` bytes in
// all as soon as that is known.
bool read_rest(int fd, const std::string &path, Bytes *out, uint64_t limit, std::string *error,
               bool *too_large = nullptr) {
    unsigned char buffer[k_chunk];
    for (;;) {
        ssize_t n = read_some(fd, buffer, sizeof buffer);
        if (n < 0) {
            *error = errno_text("cannot read", path);
            return false;
        }
        if (n == 0) {
            return true;
        }
        // Checked before the bytes are appended, so *out never grows past the limit. Input of
        // exactly `limit` bytes passes; one more is refused.
        if (out->size() + static_cast<uint64_t>(n) > limit) {
            *error = limit == k_max_read
                         ? too_large_text(path)
                         : display_name(path) + " is larger than " + size_text(limit);
            // Lets the caller tell an input that is too long from a read error.
            if (too_large != nullptr) {
                *too_large = true;
            }
            return false;
        }
        out->insert(out->end(), buffer, buffer + n);
    }
}

// write may take only part of the data, so the loop goes on from where it stopped. On failure
// errno is still that of write, which the callers put into their message.
bool write_all(int fd, const unsigned char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Progress - the progress line on stderr, shown only on a terminal and only
// once the content has passed the threshold.
class Progress {
public:
    Progress(const std::string &path, uint64_t expected)
        : name_(display_name(path)), expected_(expected), enabled_(isatty(STDERR_FILENO) == 1) {}
    // Erases the progress line, if one was drawn, so that whatever is printed next starts on an
    // empty line.
    ~Progress() {
        if (shown_) {
            fprintf(stderr, "\r\033[K");
        }
    }
    void update(uint64_t done) {
        // With full chunks the first line appears at 4 MiB, which sets next_ to 5 MiB, and so on.
        if (!enabled_ || done < k_progress_threshold || done < next_) {
            return;
        }
        next_ = done + k_progress_step;
        shown_ = true;
        double mib = static_cast<double>(done) / (1024.0 * 1024.0);
        // An expected size of 0 means unknown, as for a pipe; the percentage is then left out,
        // which also avoids dividing by zero.
        if (expected_ > 0) {
            fprintf(stderr, "\rpelix: hashing %s: %.1f MiB (%u%%)", name_.c_str(), mib,
                    static_cast<unsigned>(done * 100 / expected_));
        } else {
            fprintf(stderr, "\rpelix: hashing %s: %.1f MiB", name_.c_str(), mib);
        }
        fflush(stderr);
    }

private:
    std::string name_;
    uint64_t expected_;
    bool enabled_;
    bool shown_ = false;
    uint64_t next_ = 0;
};

}  // namespace

int fail(const std::string &message) {
    fprintf(stderr, "pelix: %s\n", message.c_str());
    return EXIT_ERROR;
}

int usage_error(const char *command, const std::string &message) {
    const std::string prefix = command != nullptr ? std::string(command) + ": " : "";
    const std::string help =
        command != nullptr ? "pelix " + std::string(command) + " --help" : "pelix --help";
    fprintf(stderr, "pelix: %s%s\nsee `%s`\n", prefix.c_str(), message.c_str(), help.c_str());
    return EXIT_ERROR;
}

std::string size_text(uint64_t bytes) {
    if (bytes == k_max_read) {
        return k_max_read_text;
    }
    // 0xffffffff is one less than 4 GiB, hence the wording.
    if (bytes == k_max_block) {
        return "4 GiB less one byte";
    }
    return std::to_string(bytes) + " bytes";
}

bool open_standard_descriptors(std::string *error) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is this one.
        const int got = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (got != fd) {
            *error = std::string("descriptor ") + std::to_string(fd) +
                     " is closed and cannot be held on /dev/null: " +
                     (got < 0 ? strerror(errno) : "another descriptor was given");
            return false;
        }
        g_closed[fd] = true;
    }
    return true;
}

bool standard_input_closed() {
    return g_closed[STDIN_FILENO];
}

bool standard_output_closed() {
    return g_closed[STDOUT_FILENO];
}

bool finish_standard_output(std::string *error) {
    // A closed standard output is held on a descriptor that refuses writes,
    // so anything written to it shows as an error here; nothing written is
    // no failure.
    errno = 0;
    bool ok = !ferror(stdout);
    int saved = errno;
    if (fflush(stdout) != 0) {
        ok = false;
        saved = errno;
    }
    if (fclose(stdout) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok) {
        return true;
    }
    if (g_closed[STDOUT_FILENO]) {
        *error = "cannot write standard output: it is closed";
    } else {
        *error = std::string("cannot write standard output: ") +
                 (saved != 0 ? strerror(saved) : "a write failed");
    }
    return false;
}

bool same_file(const FileId &a, const FileId &b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

namespace {

FileId id_of(const struct stat &st) {
    FileId id;
    id.known = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return id;
}

}  // namespace

FileId descriptor_id(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return FileId();
    }
    return id_of(st);
}

FileId output_id(const std::string &path) {
    if (path == "-") {
        return g_closed[STDOUT_FILENO] ? FileId() : descriptor_id(STDOUT_FILENO);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return FileId();
    }
    return id_of(st);
}

FileState descriptor_state(int fd) {
    FileState state;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        state.regular = true;
        state.size = static_cast<uint64_t>(st.st_size);
        state.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
        state.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    }
    return state;
}

bool file_changed(const FileState &before, const FileState &after, uint64_t bytes_read) {
    if (!before.regular || !after.regular) {
        return false;
    }
    return before.size != after.size || before.mtime_sec != after.mtime_sec ||
           before.mtime_nsec != after.mtime_nsec || bytes_read != before.size;
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        close_input(fd_);
    }
}

bool InputFile::open(const std::string &path, std::string *error) {
    path_ = path;
    fd_ = open_input(path, error);
    return fd_ >= 0;
}

bool read_whole_file(InputFile &input, Bytes *out, std::string *error, uint64_t limit) {
    out->clear();
    return read_rest(input.fd(), input.path(), out, limit, error);
}

bool read_whole_file(const std::string &path, Bytes *out, std::string *error, uint64_t limit) {
    InputFile input;
    return input.open(path, error) && read_whole_file(input, out, error, limit);
}

bool InputBytes::open(const std::string &path, std::string *error) {
    InputFile input;
    if (!input.open(path, error)) {
        return false;
    }
    const int fd = input.fd();
    // Read into the tool's own memory, never mapped: the library then sees
    // bytes no one else can change or take away while it checks them (a
    // mapped file that is truncated meanwhile kills the reader).  Files are
    // read to their end whatever size they report, so that /proc and sysfs
    // files, which report 0, are read whole.
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const uint64_t limit = regular ? k_max_block : k_max_read;
    if (regular && static_cast<uint64_t>(st.st_size) > limit) {
        *error = display_name(path) + " is larger than " + size_text(limit);
        return false;
    }
    if (regular) {
        // The size is only a hint; the file is read to its end.
        copy_.reserve(static_cast<size_t>(std::min<uint64_t>(st.st_size, k_max_read)));
    }
    bool too_large = false;
    const bool ok = read_rest(fd, path, &copy_, limit, error, &too_large);
    if (!ok && too_large && !regular) {
        *error = too_large_text(path);
    }
    return ok;
}

namespace {

// The folder a file is in: "." for a bare name.
std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Writes over the file that is there, keeping the file itself: its links,
// owner, group and mode.  Written before it is cut to length, so a block no
// longer than the old contents never leaves the file shorter than it.
bool write_in_place(const std::string &path, const std::string &target, const Bytes &data,
                    std::string *error) {
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = errno_text("cannot write", path);
        return false;
    }
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = write_all(fd, data.data(), data.size()) &&
              (!regular || ftruncate(fd, static_cast<off_t>(data.size())) == 0) &&
              (!regular || fsync(fd) == 0);
    if (!ok) {
        *error = errno_text("cannot write", path) +
                 (regular ? " (written in place, so it may be incomplete now)" : "");
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        *error = errno_text("cannot write", path);
    }
    return ok;
}

}  // namespace

bool write_whole_file(const std::string &path, const Bytes &data, std::string *error) {
    if (path == "-") {
        if (g_closed[STDOUT_FILENO]) {
            *error = "cannot write standard output: it is closed";
            return false;
        }
        if (!write_all(STDOUT_FILENO, data.data(), data.size())) {
            *error = errno_text("cannot write", "standard output");
            return false;
        }
        return true;
    }
    // A symbolic link is followed: the block goes to the file it names, and
    // the link stays.  A link to nothing is refused rather than made to
    // create a file somewhere else.
    std::string target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &st) != 0) {
            *error = errno == ENOENT ? path + " is a symbolic link to a file that does not exist"
                                     : errno_text("cannot follow the symbolic link", path);
            return false;
        }
        char *real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            // A link that the system follows and no path names (/dev/stdout
            // on a pipe): written through.
            if (S_ISDIR(st.st_mode)) {
                *error = folder_text(path);
                return false;
            }
            return write_in_place(path, path, data, error);
        }
        target = real;
        free(real);
    }
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error = folder_text(path);
        return false;
    }
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
        return write_in_place(path, target, data, error);
    }
    // A short temporary name, so that any name that fits fits with it.
    std::string temp = folder_of(target) + "/.pelix-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = errno_text("cannot create", path);
        return false;
    }
    mode_t mode;
    if (exists) {
        // Owner and group first: changing them clears set-id bits.
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
            fchown(fd, st.st_uid, st.st_gid) != 0) {
            close(fd);
            unlink(name.data());
            return write_in_place(path, target, data, error);
        }
        mode = st.st_mode & 07777;
    } else {
        // mkstemp makes the file private; give it the usual permissions.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, data.data(), data.size()) && fsync(fd) == 0;
    if (!ok) {
        *error = errno_text("cannot write", path);
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        *error = errno_text("cannot write", path);
    }
    if (ok && rename(name.data(), target.c_str()) != 0) {
        ok = false;
        *error = errno_text("cannot write", path);
    }
    if (!ok) {
        unlink(name.data());
    }
    return ok;
}

bool stream_content(InputFile &input, ContentSink sink, void *state, uint64_t *total,
                    std::string *error) {
    const int fd = input.fd();
    const std::string &path = input.path();
    const FileState before = descriptor_state(fd);
    Progress progress(path, before.size);
    static unsigned char buffer[k_chunk];
    uint64_t done = 0;
    bool ok = true;
    for (;;) {
        ssize_t n = read_some(fd, buffer, sizeof buffer);
        if (n < 0) {
            *error = errno_text("cannot read", path);
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        if (!sink(state, buffer, static_cast<size_t>(n))) {
            *error = "cannot hash " + display_name(path);
            ok = false;
            break;
        }
        done += static_cast<uint64_t>(n);
        progress.update(done);
    }
    *total = done;
    if (ok && file_changed(before, descriptor_state(fd), done)) {
        *error = display_name(path) +
                 " changed as it was read (its size or modification time is not what it was)";
        ok = false;
    }
    return ok;
}

bool stream_content(const std::string &path, ContentSink sink, void *state, uint64_t *total,
                    std::string *error) {
    InputFile input;
    return input.open(path, error) && stream_content(input, sink, state, total, error);
}

bool start_command(const char *command, const char *usage, int argc, char **argv, int first,
                   const Option *options, size_t option_count, std::vector<std::string> *positional,
                   int *early_exit) {
    bool help = false;
    std::string error;
    // Parsing errors come first: --help beside an unknown option is still a usage error.
    if (!parse_options(argc, argv, first, options, option_count, positional, &help, &error)) {
        *early_exit = usage_error(command, error);
        return false;
    }
    if (help) {
        printf("%s", usage);
        *early_exit = EXIT_OK;
        return false;
    }
    return true;
}

bool parse_options(int argc, char **argv, int first, const Option *options, size_t option_count,
                   std::vector<std::string> *positional, bool *help, std::string *error) {
    *help = false;
    bool only_positional = false;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_positional || arg == "-" || arg.compare(0, 1, "-") != 0) {
            positional->push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            *help = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool has_value = false;
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const Option *match = nullptr;
        for (size_t k = 0; k < option_count; ++k) {
            if (name == options[k].name) {
                match = &options[k];
            }
        }
        if (match == nullptr) {
            *error = "unknown option " + name;
            return false;
        }
        if (match->value == nullptr && match->list == nullptr) {
            if (has_value) {
                *error = "option " + name + " takes no value";
                return false;
            }
            *match->flag = true;
            continue;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (match->list != nullptr) {
            match->list->push_back(value);
        } else {
            *match->value = value;
        }
    }
    return true;
}

}  // namespace pelix_cli
