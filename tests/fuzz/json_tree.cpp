/*
 * Reads and writes JSON over WTF-8 text. parse_json runs a recursive-descent Parser that fills a
 * Json tree; nesting is bounded by max_depth, and the whole input must be one value. write_json
 * gives the tree back with no whitespace. Strings hold WTF-8, so an escaped lone surrogate
 * survives, and numbers keep their source text. Object keys and items are parallel vectors in
 * input order. decode_sequence is the shared decoder: the parser rejects raw encoded surrogates,
 * while the writer, repair_wtf8 and utf8_of_wtf8 accept them.
 */
#include "json_tree.hpp"

#define OPENSSL_SUPPRESS_DEPRECATED

#include <cstdint>
#include <cstdio>

namespace quelt::fuzz {

namespace {

// Encodes `cp` in one to four bytes, and a surrogate value gets the three-byte WTF-8 form. For
// example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one WTF-8 sequence at `i` (surrogates allowed when `allow_surrogates`);
// returns its length, 0 when the bytes there are not one.
std::size_t decode_sequence(std::string_view s, std::size_t i, std::uint32_t& cp, bool allow_surrogates) {
  // The caller must pass i < s.size(); only the continuation bytes are bounds-checked below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum rejects overlong three- and four-byte forms; for example, 0xE0 0x80 0x80 would
  // decode to 0 and is refused.
  if (cp < min || cp > 0x10FFFF) return 0;
  if (!allow_surrogates && cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return length;
}

// Walks the text with the single index i_. Each method starts at the current byte and leaves i_
// just past what it consumed; after a failure, i_ stays wherever it stopped.
class Parser {
 public:
  Parser(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  bool document(Json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    // Trailing whitespace is allowed, but any other trailing byte fails the whole document.
    return i_ == s_.size();
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  int max_depth_;

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  void skip_space() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool value(Json& out, int depth) {
    // The top value has depth 0, so with max_depth 0 only scalars and empty containers parse.
    if (depth > max_depth_) return false;
    switch (peek()) {
      case 'n': out.kind = Json::Kind::Null; return literal("null");
      case 't': out.kind = Json::Kind::True; return literal("true");
      case 'f': out.kind = Json::Kind::False; return literal("false");
      case '"': out.kind = Json::Kind::String; return string(out.text);
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      // Any other byte, including the '\0' that peek returns at the end, is tried as a number and
      // fails unless it begins one.
      default: out.kind = Json::Kind::Number; return number(out.text);
    }
  }

  bool digits() {
    const std::size_t start = i_;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool number(std::string& out) {
    const std::size_t start = i_;
    if (peek() == '-') ++i_;
    // A leading zero takes no more digits, so "01" reads as 0 and then fails at the '1' in the
    // caller.
    if (peek() == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digits()) return false;
    }
    // The text is kept verbatim so that write_json gives back the same bytes, for instance
    // "1.50e+3".
    out.assign(s_.substr(start, i_ - start));
    return true;
  }

  // Accepts hex digits in either case. i_ moves past every digit read, even on failure.
  bool hex4(std::uint32_t& unit) {
    if (i_ + 4 > s_.size()) return false;
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= c - '0';
      else if (c >= 'a' && c <= 'f') unit |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') unit |= c - 'A' + 10;
      else return false;
    }
    return true;
  }

  bool escape(std::string& out) {
    const char c = peek();
    ++i_;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t unit;
    if (!hex4(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
      const std::size_t saved = i_;
      i_ += 2;
      std::uint32_t low;
      if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      // When no low surrogate follows, i_ goes back to the backslash. The string loop then reads
      // that escape on its own, and the high surrogate is stored alone as three WTF-8 bytes.
      i_ = saved;
    }
    append_code_point(out, unit);
    return true;
  }

  bool string(std::string& out) {
    ++i_;  // opening quote
    out.clear();
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // Raw control bytes are refused; they must appear escaped.
      if (c < 0x20) return false;
      if (c == '\\') {
        ++i_;
        if (!escape(out)) return false;
        continue;
      }
      std::uint32_t cp;
      // Raw bytes must be well-formed UTF-8 with no encoded surrogates, so a surrogate can enter a
      // string only through an escape.
      const std::size_t length = decode_sequence(s_, i_, cp, false);
      if (length == 0) return false;
      out.append(s_.substr(i_, length));
      i_ += length;
    }
    return false;
  }

  bool array(Json& out, int depth) {
    out.kind = Json::Kind::Array;
    ++i_;
    skip_space();
    if (peek() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_space();
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      skip_space();
      // A ',' followed by ']' reaches value, which fails on ']', so a trailing comma is rejected.
      if (peek() == ',') {
        ++i_;
      } else if (peek() == ']') {
        ++i_;
        return true;
      } else {
        return false;
      }
    }
  }

  bool object(Json& out, int depth) {
    out.kind = Json::Kind::Object;
    ++i_;
    skip_space();
    if (peek() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_space();
      if (peek() != '"') return false;
      // Duplicate keys are all kept; member finds the first.
      out.keys.emplace_back();
      if (!string(out.keys.back())) return false;
      skip_space();
      if (peek() != ':') return false;
      ++i_;
      skip_space();
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      skip_space();
      if (peek() == ',') {
        ++i_;
      } else if (peek() == '}') {
        ++i_;
        return true;
      } else {
        return false;
      }
    }
  }
};

}  // namespace

// Searches linearly in input order. Returns null when this is not an object or has no such key.
Json* Json::member(std::string_view name) {
  if (kind != Kind::Object) return nullptr;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (keys[k] == name) return &items[k];
  }
  return nullptr;
}

const Json* Json::member(std::string_view name) const { return const_cast<Json*>(this)->member(name); }

bool parse_json(std::string_view text, Json& out, int max_depth) {
  // The tree is reset first; after a failed parse it may hold a partly filled value.
  out = Json();
  return Parser(text, max_depth).document(out);
}

void write_json_string(std::string& out, std::string_view wtf8) {
  out += '"';
  for (std::size_t i = 0; i < wtf8.size();) {
    std::uint32_t cp;
    std::size_t length = decode_sequence(wtf8, i, cp, true);
    if (length == 0) {  // not WTF-8: written as U+FFFD
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    char escaped[8];
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF)) {
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
          out += escaped;
        } else {
          out.append(wtf8.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
}

void write_json(std::string& out, const Json& value) {
  switch (value.kind) {
    case Json::Kind::Null: out += "null"; return;
    case Json::Kind::False: out += "false"; return;
    case Json::Kind::True: out += "true"; return;
    // Numbers are written from the text the parser kept, not reformatted.
    case Json::Kind::Number: out += value.text; return;
    case Json::Kind::String: write_json_string(out, value.text); return;
    case Json::Kind::Array:
      out += '[';
      for (std::size_t k = 0; k < value.items.size(); ++k) {
        if (k > 0) out += ',';
        write_json(out, value.items[k]);
      }
      out += ']';
      return;
    case Json::Kind::Object:
      out += '{';
      for (std::size_t k = 0; k < value.items.size(); ++k) {
        if (k > 0) out += ',';
        write_json_string(out, value.keys[k]);
        out += ':';
        write_json(out, value.items[k]);
      }
      out += '}';
      return;
  }
}

// Keeps every valid WTF-8 sequence and turns each other byte into '?', so the result has as many
// bytes as the input: "a\xFFb" gives "a?b".
std::string repair_wtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp;
    const std::size_t length = decode_sequence(bytes, i, cp, true);
    if (length == 0) {
      out += '?';
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string utf8_of_wtf8(std::string_view wtf8) {
  std::string out;
  out.reserve(wtf8.size());
  for (std::size_t i = 0; i < wtf8.size();) {
    std::uint32_t cp;
    std::size_t length = decode_sequence(wtf8, i, cp, true);
    if (length == 0) {
      length = 1;
      cp = 0xFFFD;
    }
    // Each surrogate, three bytes in WTF-8, becomes the three-byte U+FFFD, so lone surrogates
    // never reach the output.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(wtf8.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace quelt::fuzz
