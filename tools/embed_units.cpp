// quelt-embed: compiles script units to engine bytecode and writes them as
// C++ byte arrays.
//
//   quelt-embed OUTPUT.cpp ARRAY=PATH...
//
// Each ARRAY names one unit of the table below (quelt_shims, quelt_entry,
// quelt_compiler, quelt_project, quelt_runtime, quelt_cli); PATH is its
// (bundled) source. The shims are compiled as a strict global script named
// quelt/native-shims.js, the others as modules under their registry names.
// A compile error fails with its message and location.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "quickjs.h"

namespace {

struct UnitSpec {
  const char* array;
  const char* name;
  bool module;
  // What the bytecode leaves out (JS_SetStripInfo). Units that call import()
  // keep their file name, which the engine needs to resolve it (the entry
  // module loads the libraries so; the CLI loads the entry module so); the
  // others drop all debug information.
  int strip;
};

constexpr UnitSpec kUnits[] = {
    {"quelt_shims", "quelt/native-shims.js", false, JS_STRIP_DEBUG},
    {"quelt_entry", "quelt/native-entry.mjs", true, JS_STRIP_SOURCE},
    {"quelt_compiler", "quelt/compiler.mjs", true, JS_STRIP_DEBUG},
    {"quelt_project", "quelt/project.mjs", true, JS_STRIP_DEBUG},
    {"quelt_runtime", "quelt/runtime.mjs", true, JS_STRIP_DEBUG},
    {"quelt_cli", "quelt/cli.mjs", true, JS_STRIP_SOURCE},
};

const UnitSpec* find_unit(const std::string& array) {
  for (const UnitSpec& unit : kUnits) {
    if (array == unit.array) return &unit;
  }
  return nullptr;
}

bool read_file(const char* path, std::string& text) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  std::ostringstream contents;
  contents << stream.rdbuf();
  text = contents.str();
  return !stream.bad();
}

void print_exception(JSContext* ctx, const char* path) {
  JSValue error = JS_GetException(ctx);
  const char* text = JS_ToCString(ctx, error);
  std::fprintf(stderr, "quelt-embed: %s: %s\n", path, text != nullptr ? text : "compile error");
  if (text != nullptr) JS_FreeCString(ctx, text);
  if (JS_IsObject(error)) {
    JSValue stack = JS_GetPropertyStr(ctx, error, "stack");
    const char* where = JS_IsString(stack) ? JS_ToCString(ctx, stack) : nullptr;
    if (where != nullptr) {
      std::fprintf(stderr, "%s", where);
      JS_FreeCString(ctx, where);
    }
    JS_FreeValue(ctx, stack);
  }
  JS_FreeValue(ctx, error);
}

void write_array(std::FILE* out, const char* array, const uint8_t* bytes, size_t size);

// Compiling a module resolves its imports; the units are compiled one at a
// time, so every import is answered with an empty placeholder module.
JSModuleDef* placeholder_loader(JSContext* ctx, const char* name, void*) {
  static const char empty[] = "";
  JSValue module = JS_Eval(ctx, empty, 0, name, JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
  if (JS_IsException(module)) return nullptr;
  auto* definition = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(module));
  JS_FreeValue(ctx, module);
  return definition;
}

// Compiles one unit and appends its array; false after reporting an error.
bool embed_unit(std::FILE* out, const UnitSpec& unit, const char* path) {
  std::string source;
  if (!read_file(path, source)) {
    std::fprintf(stderr, "quelt-embed: cannot read %s\n", path);
    return false;
  }
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = rt != nullptr ? JS_NewContext(rt) : nullptr;
  if (ctx == nullptr) {
    std::fprintf(stderr, "quelt-embed: cannot create the engine\n");
    if (rt != nullptr) JS_FreeRuntime(rt);
    return false;
  }
  JS_SetStripInfo(rt, unit.strip);
  JS_SetModuleLoaderFunc(rt, nullptr, placeholder_loader, nullptr);
  const int flags = JS_EVAL_FLAG_COMPILE_ONLY |
                    (unit.module ? JS_EVAL_TYPE_MODULE : JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
  JSValue compiled = JS_Eval(ctx, source.c_str(), source.size(), unit.name, flags);
  bool ok = !JS_IsException(compiled);
  if (ok) {
    size_t size = 0;
    uint8_t* bytes = JS_WriteObject(ctx, &size, compiled, JS_WRITE_OBJ_BYTECODE);
    ok = bytes != nullptr;
    if (ok) {
      write_array(out, unit.array, bytes, size);
      js_free(ctx, bytes);
    }
  }
  if (!ok) print_exception(ctx, path);
  JS_FreeValue(ctx, compiled);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  return ok;
}

void write_array(std::FILE* out, const char* array, const uint8_t* bytes, size_t size) {
  std::fprintf(out, "alignas(8) extern const std::uint8_t %s[] = {", array);
  for (size_t i = 0; i < size; ++i) {
    std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n" : "", static_cast<unsigned>(bytes[i]));
  }
  std::fprintf(out, "\n};\nextern const std::size_t %s_size = %zu;\n\n", array, size);
}

}  // namespace

int usage() {
  std::fprintf(stderr, "usage: quelt-embed OUTPUT.cpp ARRAY=PATH...\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string output_path = argv[1];
  const std::string temporary_path = output_path + ".tmp";
  std::FILE* out = std::fopen(temporary_path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "quelt-embed: cannot write %s\n", temporary_path.c_str());
    return 1;
  }
  std::fprintf(out, "// Generated by quelt-embed; do not edit.\n#include <cstddef>\n#include <cstdint>\n\n");
  int status = 0;
  for (int i = 2; i < argc && status == 0; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    const UnitSpec* unit = equals == std::string::npos ? nullptr : find_unit(argument.substr(0, equals));
    if (unit == nullptr) {
      std::fprintf(stderr, "quelt-embed: not a unit: %s\n", argv[i]);
      status = 2;
    } else if (!embed_unit(out, *unit, argv[i] + equals + 1)) {
      status = 1;
    }
  }
  const bool closed = std::fclose(out) == 0;
  if (status == 0 && closed && std::rename(temporary_path.c_str(), output_path.c_str()) == 0) return 0;
  std::remove(temporary_path.c_str());
  return status == 0 ? 1 : status;
}
