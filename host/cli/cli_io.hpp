// The native functions of the developer CLI: the few file, stream and exit
// operations its script unit needs beside the engine's four bindings.
#pragma once

#include <string>
#include <vector>

#include "quickjs.h"

namespace quelt::cli {

// What the script unit hands back to main: the exit status it chose.
struct CliState {
  int exit_status = 0;
  bool finished = false;
};

// Defines on `global`:
//   __queltCliArgs              the command-line arguments after the program name
//   __queltCliReadFile(path)    the file's UTF-8 text; throws Error with a message
//   __queltCliPathKind(path)    "file", "directory", "missing" or "other"
//   __queltCliListSources(dir)  '/'-separated paths of the .quelt files under dir
//   __queltCliReadStdin()       all of standard input as UTF-8 text
//   __queltCliWrite(fd, text)   writes text to 1 (standard output) or 2 (error)
//   __queltCliFinish(status)    records the exit status
// False (with a pending exception) on failure.
bool define_cli_functions(JSContext* ctx, JSValueConst global, const std::vector<std::string>& args,
                          CliState& state);

}  // namespace quelt::cli
