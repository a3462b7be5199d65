/*
 * Provides the CLI script's file, folder, stream and exit primitives as native engine functions.
 * Each checks its arguments and does the work through std::filesystem or stdio. On failure it
 * throws an Error carrying a plain message instead of returning a status. Text handed to the
 * engine is checked as UTF-8 first. define_cli_functions remembers the caller's CliState in a
 * file-level pointer that finish writes to, so that state must outlive the script run.
 */
#include "cli_io.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "utf8.hpp"

namespace quelt::cli {
namespace {

namespace fs = std::filesystem;

// The process has one CLI run; its state is where __queltCliFinish writes.
CliState* current_state = nullptr;

// Throws an ordinary Error whose message is `message`.
JSValue throw_error(JSContext* ctx, const std::string& message) {
  // If the Error itself cannot be created, the engine's own exception is returned unchanged.
  JSValue error = JS_NewError(ctx);
  if (JS_IsException(error)) return error;
  // The message is writable and configurable but not enumerable.
  JS_DefinePropertyValueStr(ctx, error, "message", JS_NewStringLen(ctx, message.data(), message.size()),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  return JS_Throw(ctx, error);
}

// The argument as a UTF-8 string, or nullopt-like false after throwing.
bool string_argument(JSContext* ctx, int argc, JSValueConst* argv, int index, std::string& out) {
  // Nothing is coerced: a number or an object throws instead of being converted.
  if (index >= argc || !JS_IsString(argv[index])) {
    throw_error(ctx, "expected a string argument");
    return false;
  }
  std::size_t size = 0;
  const char* text = JS_ToCStringLen(ctx, &size, argv[index]);
  // A null result means the engine already has an exception pending, so no Error is thrown here.
  if (text == nullptr) return false;
  out.assign(text, size);
  JS_FreeCString(ctx, text);
  return true;
}

JSValue utf8_string(JSContext* ctx, const std::string& bytes, const std::string& what) {
  // `what` names the source in the message, for example "standard input is not UTF-8 text".
  if (!is_valid_utf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
    return throw_error(ctx, what + " is not UTF-8 text");
  }
  return JS_NewStringLen(ctx, bytes.data(), bytes.size());
}

JSValue read_file(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string path;
  if (!string_argument(ctx, argc, argv, 0, path)) return JS_EXCEPTION;
  std::error_code error;
  // Errors from this check are ignored, so a missing path falls through to the open below and
  // reports "cannot read".
  if (fs::is_directory(path, error)) return throw_error(ctx, path + " is a folder, not a file");
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return throw_error(ctx, "cannot read " + path);
  std::ostringstream contents;
  contents << stream.rdbuf();
  // Only bad() is tested, so a genuine read error throws while an empty file yields an empty
  // string.
  if (stream.bad()) return throw_error(ctx, "cannot read " + path);
  return utf8_string(ctx, contents.str(), path);
}

JSValue path_kind(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string path;
  if (!string_argument(ctx, argc, argv, 0, path)) return JS_EXCEPTION;
  std::error_code error;
  // The error_code overload never throws. A status that cannot be determined is not known to
  // exist, so it reports "missing". Symbolic links are followed.
  const fs::file_status status = fs::status(path, error);
  const char* kind = fs::is_regular_file(status) ? "file"
                     : fs::is_directory(status)  ? "directory"
                     : !fs::exists(status)       ? "missing"
                                                 : "other";
  return JS_NewString(ctx, kind);
}

JSValue list_sources(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string folder;
  if (!string_argument(ctx, argc, argv, 0, folder)) return JS_EXCEPTION;
  const fs::path root(folder);
  std::error_code error;
  JSValue list = JS_NewArray(ctx);
  if (JS_IsException(list)) return list;
  std::uint32_t count = 0;
  const auto options = fs::directory_options::skip_permission_denied;
  // Folders that deny permission are skipped. Any other error ends the loop and is reported once
  // it has finished.
  for (auto it = fs::recursive_directory_iterator(root, options, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // The match is exact, so ".QUELT" or a folder named x.quelt is not listed.
    if (!it->is_regular_file() || it->path().extension() != ".quelt") continue;
    // For root "src" and file src/a/b.quelt this gives "a/b.quelt", with '/' separators from
    // generic_string.
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (!is_valid_utf8(reinterpret_cast<const std::uint8_t*>(relative.data()), relative.size())) {
      JS_FreeValue(ctx, list);
      return throw_error(ctx, it->path().string() + ": the path is not UTF-8");
    }
    // The order is whatever the directory iterator yields, which is unspecified.
    JS_SetPropertyUint32(ctx, list, count++, JS_NewStringLen(ctx, relative.data(), relative.size()));
  }
  if (error) {
    JS_FreeValue(ctx, list);
    return throw_error(ctx, "cannot list " + folder + ": " + error.message());
  }
  return list;
}

JSValue read_stdin(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  std::string bytes;
  char buffer[65536];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, read);
  if (std::ferror(stdin)) return throw_error(ctx, "cannot read standard input");
  return utf8_string(ctx, bytes, "standard input");
}

JSValue write_text(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::int32_t stream_number = 0;
  // The stream number is coerced, so "2" selects standard error and every value other than 2
  // selects standard output.
  if (argc < 1 || JS_ToInt32(ctx, &stream_number, argv[0]) < 0) return JS_EXCEPTION;
  std::string text;
  if (!string_argument(ctx, argc, argv, 1, text)) return JS_EXCEPTION;
  std::FILE* stream = stream_number == 2 ? stderr : stdout;
  // A short write or failed flush is returned as false instead of thrown. Flushing on each call
  // keeps output on the two streams in call order.
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
  return JS_NewBool(ctx, written);
}

JSValue finish(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::int32_t status = 0;
  if (argc < 1 || JS_ToInt32(ctx, &status, argv[0]) < 0) return JS_EXCEPTION;
  // Before define_cli_functions has run, the call only returns undefined.
  if (current_state != nullptr) {
    current_state->exit_status = status;
    current_state->finished = true;
  }
  return JS_UNDEFINED;
}

}  // namespace

bool define_cli_functions(JSContext* ctx, JSValueConst global, const std::vector<std::string>& args,
                          CliState& state) {
  current_state = &state;
  JSValue list = JS_NewArray(ctx);
  if (JS_IsException(list)) return false;
  for (std::uint32_t i = 0; i < args.size(); ++i) {
    JS_SetPropertyUint32(ctx, list, i, JS_NewStringLen(ctx, args[i].data(), args[i].size()));
  }
  if (JS_SetPropertyStr(ctx, global, "__queltCliArgs", list) < 0) return false;

  struct Binding {
    const char* name;
    JSCFunction* function;
    int length;
  };
  // `length` is each function's declared argument count, visible to scripts as its length
  // property.
  static const Binding bindings[] = {
      {"__queltCliReadFile", read_file, 1},       {"__queltCliPathKind", path_kind, 1},
      {"__queltCliListSources", list_sources, 1}, {"__queltCliReadStdin", read_stdin, 0},
      {"__queltCliWrite", write_text, 2},         {"__queltCliFinish", finish, 1},
  };
  for (const Binding& binding : bindings) {
    JSValue function = JS_NewCFunction2(ctx, binding.function, binding.name, binding.length, JS_CFUNC_generic, 0);
    // Stops at the first failure, leaving the earlier bindings defined.
    if (JS_IsException(function) || JS_SetPropertyStr(ctx, global, binding.name, function) < 0) return false;
  }
  return true;
}

}  // namespace quelt::cli
