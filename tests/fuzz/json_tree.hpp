// A small JSON tree for the fuzz targets: a strict parser (RFC 8259, UTF-8
// text) and a writer that produces exactly what the engine's JSON.stringify
// writes for the same value. Strings are held as WTF-8, so that escaped lone
// surrogates survive a round trip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::fuzz {

struct Json {
  enum class Kind { Null, False, True, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;               // Number: its spelling; String: the WTF-8 value
  std::vector<std::string> keys;  // Object: member names, in order (WTF-8)
  std::vector<Json> items;        // Array: items; Object: member values

  static Json string(std::string value) {
    Json node;
    node.kind = Kind::String;
    node.text = std::move(value);
    return node;
  }
  static Json number(std::string spelling) {
    Json node;
    node.kind = Kind::Number;
    node.text = std::move(spelling);
    return node;
  }
  static Json array() {
    Json node;
    node.kind = Kind::Array;
    return node;
  }
  static Json object() {
    Json node;
    node.kind = Kind::Object;
    return node;
  }

  bool is(Kind wanted) const noexcept { return kind == wanted; }
  // Object member by name; nullptr when absent (or not an object).
  Json* member(std::string_view name);
  const Json* member(std::string_view name) const;
  void add(std::string key, Json value) {
    keys.push_back(std::move(key));
    items.push_back(std::move(value));
  }
};

// Parses one JSON document (whitespace around it allowed, nothing else).
// Fails on invalid UTF-8, on nesting deeper than `max_depth` and on anything
// RFC 8259 does not allow.
bool parse_json(std::string_view text, Json& out, int max_depth = 512);

// Appends the JSON.stringify form of the tree.
void write_json(std::string& out, const Json& value);
// Appends `wtf8` as JSON.stringify quotes a string.
void write_json_string(std::string& out, std::string_view wtf8);

// Replaces every byte sequence that is not WTF-8 with '?'.
std::string repair_wtf8(std::string_view bytes);
// The UTF-8 that TextEncoder makes of the string: lone surrogates become
// U+FFFD.
std::string utf8_of_wtf8(std::string_view wtf8);

}  // namespace quelt::fuzz
