// cli.h - pieces shared by the commands of the pelix tool.
#ifndef PELIX_TOOLS_CLI_H
#define PELIX_TOOLS_CLI_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelix_cli {

using Bytes = std::vector<unsigned char>;

// Exit statuses of every command.
enum Exit {
    EXIT_OK = 0,         // success: help, version, block written, well-formed
    EXIT_AUTHENTIC = 0,  // verify's success: the content is authentic
    EXIT_REFUSED = 1,    // a negative answer: not authentic, malformed block
    EXIT_ERROR = 2       // usage error, unreadable file or key, refused input
};

// Prints "pelix: <message>" on stderr and returns EXIT_ERROR.
int fail(const std::string &message);

// A usage error: "pelix: <command>: <message>", then where to read more
// ("see `pelix <command> --help`"), on stderr; returns EXIT_ERROR.  A null
// command is pelix itself.
int usage_error(const char *command, const std::string &message);

// Largest block the library can be handed: its length is a 32-bit word.  A
// block in a regular file is read up to this.
constexpr uint64_t k_max_block = 0xffffffffu;
// Most bytes read from a block that is not a regular file (a pipe, standard
// input from one, a device) and from a certificate or key file.
constexpr uint64_t k_max_read = 16u * 1024 * 1024;
constexpr const char *k_max_read_text = "16 MiB";

// A byte count as the texts state it: "16 MiB" for k_max_read.
std::string size_text(uint64_t bytes);

// --- the standard descriptors -------------------------------------------------

// open_standard_descriptors - run first: descriptors 0 to 2 that were closed
// when pelix started are held on /dev/null, opened the wrong way round (0 for
// writing, 1 and 2 for reading), so that no file opened later takes their
// number and every read or write on them fails.  False when /dev/null cannot
// be opened, with the message in *error.
bool open_standard_descriptors(std::string *error);
// True when standard input (0) or output (1) was closed when pelix started.
bool standard_input_closed();
bool standard_output_closed();
// finish_standard_output - flushes and closes standard output; false with a
// message in *error when a write to it failed, now or before, or it was
// closed.  Run last: a verdict that did not reach its reader is no verdict.
bool finish_standard_output(std::string *error);

// --- what a file really is ---------------------------------------------------

// FileId - the device and inode of a file, when it exists.
struct FileId {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
};
// Two ids name the same file when both are known and equal.
bool same_file(const FileId &a, const FileId &b);
// The file that descriptor `fd` has open (fstat).
FileId descriptor_id(int fd);
// The file that writing a block to `path` would replace ("-": standard
// output), through symbolic links; unknown when none exists yet.
FileId output_id(const std::string &path);

// FileState - what tells that a file changed: a regular file's size and
// modification time.
struct FileState {
    bool regular = false;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
};
FileState descriptor_state(int fd);
// file_changed - true when `before` and `after` are both of a regular file
// and its size or modification time differ between them, or `bytes_read`
// (what was read in between) is not the size it had.
bool file_changed(const FileState &before, const FileState &after, uint64_t bytes_read);

// --- reading -------------------------------------------------------------------

// InputFile - one input opened for reading ("-" is standard input, refused
// when it was closed when pelix started; it is not closed afterwards).
// Open an input before its contents are needed to compare what it is with
// the output (id()); read it afterwards with read_whole_file or
// stream_content.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    // False with a message naming the file in *error (a folder is refused).
    bool open(const std::string &path, std::string *error);
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    FileId id() const { return descriptor_id(fd_); }

private:
    int fd_ = -1;
    std::string path_;
};

// Reads the whole of `input` into *out.  On failure returns false and puts
// a message naming the file into *error.  A file longer than `limit` bytes
// is refused as soon as that is known.
bool read_whole_file(InputFile &input, Bytes *out, std::string *error, uint64_t limit = k_max_read);
// The same, opening `path` first.
bool read_whole_file(const std::string &path, Bytes *out, std::string *error,
                     uint64_t limit = k_max_read);

// InputBytes - the whole of one input ("-" is standard input), read into
// memory of its own to its end: a regular file up to k_max_block bytes,
// whatever size it reports, anything else up to k_max_read bytes.
class InputBytes {
public:
    InputBytes() = default;
    InputBytes(const InputBytes &) = delete;
    InputBytes &operator=(const InputBytes &) = delete;
    // False with a message naming the file in *error.
    bool open(const std::string &path, std::string *error);
    const unsigned char *data() const { return copy_.data(); }
    size_t size() const { return copy_.size(); }

private:
    Bytes copy_;
};

// Writes `data` to `path` ("-" is standard output).  An existing file named
// by a symbolic link is the one written; a link to nothing is refused, as is
// a folder.  A new file, or an existing regular file with one link, is
// written under a temporary name in the same folder and renamed, so a failed
// write leaves no half block behind; the file replaced hands its permission
// bits, owner and group to its replacement.  A file with several links, one
// whose owner or group a new file cannot be given, and one that is not a
// regular file are written in place instead, which keeps all of that.
bool write_whole_file(const std::string &path, const Bytes &data, std::string *error);

// ContentSink - receives the content in chunks; returns false to stop.
typedef bool (*ContentSink)(void *state, const unsigned char *data, size_t length);

// Streams the content of `input` through `sink` in fixed chunks, in
// constant memory whatever the size.  When stderr is a terminal and the
// content is larger than a few megabytes, a progress line is kept up to date
// there.  *total receives the number of bytes read.  A regular file whose
// size or modification time changed while it was read fails, as tar's
// "file changed as we read it" does: the bytes hashed may be of no version
// of it.
bool stream_content(InputFile &input, ContentSink sink, void *state, uint64_t *total,
                    std::string *error);
// The same, opening `path` first.
bool stream_content(const std::string &path, ContentSink sink, void *state, uint64_t *total,
                    std::string *error);

// SignInput - one input of sign, for output_clash: the option, the path as
// given (or the --pass value) and what it is.
struct SignInput {
    const char *option;
    const std::string &path;
    FileId id;
};
// What a --pass value reads from: the file of file:PATH, the descriptor of
// fd:N; unknown for anything else.
FileId pass_file_id(const std::string &pass);
// output_clash - the message for the first of `inputs` that writing a block
// to `out_path` would destroy, or an empty text when none is.
std::string output_clash(const std::string &out_path, const SignInput *inputs, size_t count);

// Command-line options: "--name value" or "--name=value", or a flag
// "--name" without a value.
struct Option {
    const char *name;    // "--cert"
    std::string *value;  // receives the value; nullptr for a flag
    bool *flag;          // set to true when the flag is given
    // For an option that may be given many times: receives every value, in
    // order (value and flag are then nullptr).
    std::vector<std::string> *list = nullptr;
};
// Parses args[first..] against `options`; positional arguments go to
// *positional.  Returns false with a message for an unknown option or a
// missing value.  Sets *help when --help or -h is given.
bool parse_options(int argc, char **argv, int first, const Option *options, size_t option_count,
                   std::vector<std::string> *positional, bool *help, std::string *error);

// The opening of every command: parses its options as parse_options does.
// Returns true when the command is to go on; false when it is to return
// *early_exit at once, after --help (usage on stdout, EXIT_AUTHENTIC) or a
// usage error (usage_error's two lines on stderr, EXIT_ERROR).
bool start_command(const char *command, const char *usage, int argc, char **argv, int first,
                   const Option *options, size_t option_count, std::vector<std::string> *positional,
                   int *early_exit);

// Commands.  argv[first] is the first argument after the command name.
int command_sign(int argc, char **argv, int first);
int command_verify(int argc, char **argv, int first);
int command_inspect(int argc, char **argv, int first);

}  // namespace pelix_cli

#endif
