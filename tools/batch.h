// batch.h - many files in one run: the inputs named by repeated --in options
// and by a list (--in-list), and the names their blocks have in a folder.
#ifndef PELIX_TOOLS_BATCH_H
#define PELIX_TOOLS_BATCH_H

#include <string>
#include <vector>

namespace pelix_cli {

// The inputs of a run: every --in value in order, then the names that
// `list_path` holds ("-" is standard input), one per line; empty lines are
// skipped and a line end of "\r\n" is taken whole.  An empty list_path adds
// nothing.  False with a message when the list cannot be read.
bool gather_inputs(const std::vector<std::string> &given, const std::string &list_path,
                   std::vector<std::string> *inputs, std::string *error);

// The block of each input in `folder`: FOLDER/NAME.sig, NAME the input's last
// path component.  False with a message, before anything is written, for an
// input without a file name (-, a path ending in / or . or ..) and for two
// inputs with the same name, whose blocks would overwrite each other.
bool block_names(const std::vector<std::string> &inputs, const std::string &folder,
                 std::vector<std::string> *blocks, std::string *error);

// True when `folder` is a folder (following links); else false with the
// message "FOLDER: ...".
bool check_folder(const std::string &folder, std::string *error);

}  // namespace pelix_cli

#endif
