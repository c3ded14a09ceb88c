// Many files in one run: input lists and block names in a folder.

#include "batch.h"

#include "cli.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <map>

namespace pelix_cli {

// Puts the given names first, then the list's lines in file order. On failure the output may
// already hold some of them, so use it only after true.
bool gather_inputs(const std::vector<std::string> &given, const std::string &list_path,
                   std::vector<std::string> *inputs, std::string *error) {
    *inputs = given;
    if (list_path.empty()) {
        return true;
    }
    Bytes list;
    if (!read_whole_file(list_path, &list, error)) {
        return false;
    }
    std::string line;
    // Runs one step past the last byte, so a final line without a newline still counts: "a\nb"
    // gives a and b, and "a\n" gives just a.
    for (size_t i = 0; i <= list.size(); ++i) {
        const bool end = i == list.size() || list[i] == '\n';
        if (!end) {
            line.push_back(static_cast<char>(list[i]));
            continue;
        }
        // Drops one carriage return, so lists with CRLF line ends work and a line holding just
        // that counts as blank.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find('\0') != std::string::npos) {
            *error = (list_path == "-" ? std::string("standard input") : list_path) +
                     " holds a NUL byte: one file name per line is read";
            return false;
        }
        if (!line.empty()) {
            inputs->push_back(line);
        }
        line.clear();
    }
    return true;
}

// The folder must not be empty, because its last character is read. Blocks come out in the order
// of the inputs, one for each.
bool block_names(const std::vector<std::string> &inputs, const std::string &folder,
                 std::vector<std::string> *blocks, std::string *error) {
    blocks->clear();
    std::map<std::string, std::string> taken;  // block name -> the input it is for
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string &input : inputs) {
        const size_t slash = input.rfind('/');
        const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
        if (input == "-" || name.empty() || name == "." || name == "..") {
            *error = "--in " + input + " has no file name to name its block after in " + folder +
                     " (use --out for one input)";
            return false;
        }
        const std::string block = prefix + name + ".sig";
        // With folder out, a/x.bin and b/x.bin both map to out/x.bin.sig, so the second is refused
        // before one block can overwrite the other. The same input given twice is refused too.
        const auto found = taken.find(block);
        if (found != taken.end()) {
            *error = "--in " + found->second + " and --in " + input +
                     " would both have the block " + block;
            return false;
        }
        taken[block] = input;
        blocks->push_back(block);
    }
    return true;
}

bool check_folder(const std::string &folder, std::string *error) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder passes.
    if (stat(folder.c_str(), &st) != 0) {
        *error = folder + ": " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = folder + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace pelix_cli
