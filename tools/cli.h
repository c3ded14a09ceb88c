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

// Reads a whole file ("-" is standard input) into *out.  On failure returns
// false and puts a message naming the file into *error.  A file longer than
// `limit` bytes is refused as soon as that is known.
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

// True when both paths exist and name the same file (device and inode), so
// that links and different spellings of one path are caught; "-" is no file.
bool same_file(const std::string &a, const std::string &b);

// Writes `data` to `path` ("-" is standard output).  The file is written under a temporary name and
// renamed, so a failed write leaves no half block behind.  A folder is refused.
bool write_whole_file(const std::string &path, const Bytes &data, std::string *error);

// ContentSink - receives the content in chunks; returns false to stop.
typedef bool (*ContentSink)(void *state, const unsigned char *data, size_t length);

// Streams the content of `path` ("-" is standard input) through `sink` in
// fixed chunks, in constant memory whatever the size.  When stderr is a
// terminal and the content is larger than a few megabytes, a progress line is
// kept up to date there.  *total receives the number of bytes read.
bool stream_content(const std::string &path, ContentSink sink, void *state, uint64_t *total,
                    std::string *error);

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
