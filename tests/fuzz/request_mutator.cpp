/*
 * Mutates one fuzz request while keeping its envelope intact. mutate_request parses the bytes and
 * checks that the envelope has its six keys in canonical order. It then makes one edit: a source
 * file (with its digest), a fresh set of typed inputs, one tagged input node, the budget, or the
 * operation. The tree is written back through write_json. Bytes that don't parse or don't fit the
 * envelope, and a small share of those that do, go to the byte mutator instead. Every choice made
 * here draws from one xorshift32 state derived from libFuzzer's seed, and source edits end in
 * repair_wtf8.
 */
#include "request_mutator.hpp"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "json_text.hpp"
#include "json_tree.hpp"

namespace quelt::fuzz {

// Each entry is inserted exactly as written, so the leading and trailing spaces on keywords keep
// them from fusing with the neighbouring text.
const char* const kSourceWords[] = {
    // keywords
    "fn ", "return ", "brindlet ", "use ", "input ", "derive ", "output ", "yes", "no", "unknown", "not ",
    " and ", " or ", "Int", "Float", "Text", "Truth", "Record",
    // words with a meaning in one position
    "schema ", "result ", "effect ", "let ", "ok", "err", "match", "import ", " from ",
    // builtins
    "sum", "len", "choose", "take", "keepGt", "keepLe", "keepEq", "mapAdd", "mapMul", "hasField", "readInt",
    "readFloat", "readText", "readTruth", "readRecord", "readInts", "readTexts", "readRecords",
    // stages
    " |> ", "bitAnd(", "bitNot()", "shiftLeft(", "shiftRight(", "asSchema(", "field(\"", "toRecord()",
    "toJson()", "checkFields({", "concat(", "withField(", "withoutField(", "contains(", "startsWith(",
    "split(", "join(", "keys()", "slice(", "parseInt()", "parseFloat()", "toText()", "quotient(",
    "remainder(", "present()", "require()", "orElse(", "append(", "at(", "sortBy(", "filter(", "each(",
    "fold(", "repeat(", "keep(> ", "map(* ", "sum()", "take(",
    // symbols and types
    "->", ">=", "<=", "==", "!=", "{", "}", "(", ")", "[", "]", ",", ":", ";", "?", "=", ".", "+", "-",
    "*", "/", "<", ">", "[]", "?", "Int[]", "Record[]", "Text?",
    // literals and layout
    "0", "1", "-1", "9007199254740991", "9007199254740992", "1.5", "1e308", "1e-400", "0.1", "\"\"",
    "\"a\"", "\"\\u00e9\"", "\"\\ud800\"", "\n", " ", "//", "/*", "*/", "x", "a.quelt",
    "\"./lib.quelt\""};
// Computed from the array itself, so the count follows any edit to the list.
const std::size_t kSourceWordCount = sizeof kSourceWords / sizeof kSourceWords[0];

namespace {

// is_envelope accepts only this format value; any other request reaches just the byte mutator.
const char* const kFormat = "quelt-native-project-json-v1";

// xorshift32: small, deterministic for a given seed.
std::uint32_t next(std::uint32_t& rng) {
  // A zero state stays zero forever under these shifts, which is why mutate_request ORs the seed
  // with 1.
  rng ^= rng << 13;
  rng ^= rng >> 17;
  rng ^= rng << 5;
  return rng;
}
// below gives a value in [0, n) and gives 0 for n == 0 instead of dividing by zero; chance(rng,
// 10) is true for remainders 0..9, about one call in ten.
std::size_t below(std::uint32_t& rng, std::size_t n) { return n == 0 ? 0 : next(rng) % n; }
bool chance(std::uint32_t& rng, unsigned percent) { return next(rng) % 100 < percent; }

// The buffer has room for `extra` more bytes plus one: a 10-byte text with extra 64 gives a
// 75-byte buffer, and the mutator may return any size up to 75. The result need not be valid
// UTF-8, so callers repair it.
std::string byte_mutation(const std::string& text, std::size_t extra, ByteMutator bytes) {
  std::vector<std::uint8_t> buffer(text.begin(), text.end());
  buffer.resize(text.size() + extra + 1);
  const std::size_t size = bytes(buffer.data(), text.size(), buffer.size());
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

// A position at a character boundary (never inside a UTF-8 sequence).
std::size_t boundary(const std::string& s, std::uint32_t& rng) {
  // `at` lies in [0, size]. Stepping back over continuation bytes (10xxxxxx) stops on a lead byte,
  // while 0 and size are boundaries already.
  std::size_t at = below(rng, s.size() + 1);
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string mutate_source(const std::string& source, std::uint32_t& rng, ByteMutator bytes) {
  std::string out = source;
  // Six outcomes, with cases 0 and 1 both doing a byte mutation, so it gets twice the weight of
  // each token edit.
  switch (below(rng, 6)) {
    case 0:
    case 1:
      out = byte_mutation(source, 64, bytes);
      break;
    case 2: {  // insert a word
      const std::size_t at = boundary(out, rng);
      out.insert(at, kSourceWords[below(rng, kSourceWordCount)]);
      break;
    }
    case 3: {  // delete a stretch
      const std::size_t at = boundary(out, rng);
      // erase clamps the count at the end of the string, so a deletion near the end just
      // truncates, and at == size removes nothing.
      out.erase(at, below(rng, 24) + 1);
      break;
    }
    case 4: {  // duplicate a stretch somewhere else
      const std::size_t from = boundary(out, rng);
      // substr clamps the same way; the insertion point is drawn afterwards, on the string before
      // the piece goes in.
      const std::string piece = out.substr(from, below(rng, 80) + 1);
      out.insert(boundary(out, rng), piece);
      break;
    }
    default: {  // replace one word by a known word
      const std::size_t at = boundary(out, rng);
      std::size_t end = at;
      while (end < out.size() && (std::isalnum(static_cast<unsigned char>(out[end])) || out[end] == '_')) ++end;
      out.replace(at, end - at, kSourceWords[below(rng, kSourceWordCount)]);
      break;
    }
  }
  // Byte mutations can leave sequences that are not WTF-8; repairing them keeps the source
  // writable as a JSON string.
  return repair_wtf8(out);
}

namespace {

// Every input node has this shape: {"tag": tag} alone, or followed by one payload member.
Json tagged(const char* tag, const char* key = nullptr, Json value = Json()) {
  Json node = Json::object();
  node.add("tag", Json::string(tag));
  if (key != nullptr) node.add(key, std::move(value));
  return node;
}

// Writes the IEEE-754 bit pattern as 16 lowercase hex digits, most significant first. For example,
// 1.0 gives "3ff0000000000000" and -0.0 gives "8000000000000000".
std::string bits_of(double value) {
  std::uint64_t raw;
  std::memcpy(&raw, &value, sizeof raw);
  static const char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int k = 15; k >= 0; --k, raw >>= 4) out[static_cast<std::size_t>(k)] = hex[raw & 15];
  return out;
}

// Signed zero, powers of two, 32-bit limits, the largest safe integer and the next one, extreme
// magnitudes, the smallest subnormal and normal, and fractions that are not exact in binary.
const double kNumbers[] = {0.0, -0.0, 1, -1, 2, 0.5, 3.25, 100, 255, 256, 65536, 2147483647, 4294967296,
                           9007199254740991.0, 9007199254740992.0, -9007199254740991.0, 1e21, 1e308,
                           -1e308, 5e-324, 2.2250738585072014e-308, 0.1, 1e-7, 123456789.125};

Json random_node(std::uint32_t& rng, int depth) {
  // Past depth 3 only cases 0..4, the scalars, can be drawn, which bounds how deep arrays and
  // records nest.
  switch (below(rng, depth > 3 ? 5 : 7)) {
    case 0: return tagged("null");
    case 1: {
      std::string bits = bits_of(kNumbers[below(rng, sizeof kNumbers / sizeof kNumbers[0])]);
      // One number in ten swaps its table value for one of two fixed bit patterns.
      if (chance(rng, 10)) bits = chance(rng, 50) ? "7ff0000000000000" : "7ff8000000000001";
      return tagged("number", "bits", Json::string(bits));
    }
    case 2: {
      static const char* const texts[] = {"", "a", "yes", "quelt-unknown", "12", "1.5", "{\"a\":1}", "é",
                                          "\xF0\x9F\x99\x82", "a,b,c", "\xED\xA0\x80"};
      return tagged("text", "value", Json::string(texts[below(rng, sizeof texts / sizeof texts[0])]));
    }
    case 3: {
      static const char* const words[] = {"yes", "no", "unknown", "maybe"};
      // "maybe" sits beside the three words node_for_type uses, so truth values outside that set
      // occur.
      return tagged("truth", "value", Json::string(words[below(rng, 4)]));
    }
    case 4: {
      Json value;
      value.kind = chance(rng, 50) ? Json::Kind::True : Json::Kind::False;
      // Unlike "truth", which carries a string, "boolean" carries a JSON true or false.
      return tagged("boolean", "value", value);
    }
    case 5: {
      Json items = Json::array();
      // Zero to three items, each drawn one level deeper.
      for (std::size_t k = below(rng, 4); k > 0; --k) items.items.push_back(random_node(rng, depth + 1));
      return tagged("array", "items", std::move(items));
    }
    default: {
      // Keys are drawn independently, so one record can repeat a key, including "__proto__" or the
      // empty name.
      static const char* const keys[] = {"a", "b", "kind", "item", "quantity", "unitCents", "__proto__", ""};
      Json entries = Json::array();
      for (std::size_t k = below(rng, 4); k > 0; --k) {
        // Entries are [key, value] pairs, the two-element shape collect_nodes looks for.
        Json pair = Json::array();
        pair.items.push_back(Json::string(keys[below(rng, sizeof keys / sizeof keys[0])]));
        pair.items.push_back(random_node(rng, depth + 1));
        entries.items.push_back(std::move(pair));
      }
      return tagged("record", "entries", std::move(entries));
    }
  }
}

// A node of the declared type text (Int, Float?, Text[], Record[]?, ...),
// now and then null or unknown where the type is optional.
Json node_for_type(std::string_view type, std::uint32_t& rng, int depth) {
  // An optional type gives null one time in five, then "unknown" one time in ten of the rest;
  // otherwise the '?' is stripped and the base type is built.
  if (!type.empty() && type.back() == '?') {
    if (chance(rng, 20)) return tagged("null");
    if (chance(rng, 10)) return tagged("truth", "value", Json::string("unknown"));
    type.remove_suffix(1);
  }
  // "Text[]?" loses its '?' above, then "[]" here, leaving element type "Text". A bare "[]" fails
  // size() > 2 and ends up as text.
  if (type.size() > 2 && type.substr(type.size() - 2) == "[]") {
    Json items = Json::array();
    // Top-level arrays get zero to four elements, nested ones zero to two.
    for (std::size_t k = below(rng, depth > 1 ? 3 : 5); k > 0; --k) {
      items.items.push_back(node_for_type(type.substr(0, type.size() - 2), rng, depth + 1));
    }
    return tagged("array", "items", std::move(items));
  }
  // below(rng, 2001) is 0..2000; subtracting 1000 gives a whole number from -1000 to 1000.
  if (type == "Int") return tagged("number", "bits", Json::string(bits_of(static_cast<double>(static_cast<int>(below(rng, 2001)) - 1000))));
  if (type == "Float") return tagged("number", "bits", Json::string(bits_of(kNumbers[below(rng, sizeof kNumbers / sizeof kNumbers[0])])));
  if (type == "Truth") {
    static const char* const words[] = {"yes", "no", "unknown"};
    return tagged("truth", "value", Json::string(words[below(rng, 3)]));
  }
  // Redrawn until the node has an "entries" member, that is, until it is a record node.
  if (type == "Record") {
    Json node = random_node(rng, 4);
    while (node.member("entries") == nullptr) node = random_node(rng, depth + 1);
    return node;
  }
  // Every other type name, Text included, gets a node redrawn until it carries "value" and the tag
  // "text".
  Json node = random_node(rng, 4);
  while (node.member("value") == nullptr || node.member("tag")->text != "text") node = random_node(rng, 4);
  return node;
}

// Inputs that fit the `input name: Type` declarations of the entry source.
Json inputs_for_source(const std::string& source, std::uint32_t& rng) {
  Json inputs = Json::array();
  // Matches "input " anywhere in the text, inside comments, strings or longer words too; the next
  // search starts past the six matched characters.
  for (std::size_t at = source.find("input "); at != std::string::npos; at = source.find("input ", at + 6)) {
    std::size_t k = at + 6;
    // Brackets and '?' count as word characters, so "Record[]?" reads as one type.
    const auto word = [&](std::size_t from) {
      std::size_t end = from;
      while (end < source.size() && (std::isalnum(static_cast<unsigned char>(source[end])) || source[end] == '_' ||
                                     source[end] == '[' || source[end] == ']' || source[end] == '?')) {
        ++end;
      }
      return end;
    };
    while (k < source.size() && source[k] == ' ') ++k;
    const std::size_t name_end = word(k);
    std::string name = source.substr(k, name_end - k);
    k = name_end;
    while (k < source.size() && (source[k] == ' ' || source[k] == ':')) ++k;
    const std::size_t type_end = word(k);
    const std::string type = source.substr(k, type_end - k);
    // Unreadable declarations such as "input (" are skipped, and one input in ten is left out on
    // purpose.
    if (name.empty() || type.empty() || chance(rng, 10)) continue;  // sometimes left to its default
    Json pair = Json::array();
    pair.items.push_back(Json::string(std::move(name)));
    pair.items.push_back(node_for_type(type, rng, 0));
    inputs.items.push_back(std::move(pair));
  }
  return inputs;
}

// Every tagged node below `node` (itself included), as pointers into the tree.
void collect_nodes(Json& node, std::vector<Json*>& out) {
  // Only objects are tagged nodes. The pointers point into vectors of the tree, so they hold only
  // until one of those vectors changes; mutate_inputs uses one of them at once.
  if (!node.is(Json::Kind::Object)) return;
  out.push_back(&node);
  if (Json* items = node.member("items"); items != nullptr && items->is(Json::Kind::Array)) {
    for (Json& item : items->items) collect_nodes(item, out);
  }
  if (Json* entries = node.member("entries"); entries != nullptr && entries->is(Json::Kind::Array)) {
    for (Json& entry : entries->items) {
      if (entry.is(Json::Kind::Array) && entry.items.size() == 2) collect_nodes(entry.items[1], out);
    }
  }
}

void mutate_node(Json& node, std::uint32_t& rng, ByteMutator bytes) {
  // Looked up before the switch. The cases that replace `node` return at once, so these pointers
  // are never used after node is overwritten.
  Json* items = node.member("items");
  Json* entries = node.member("entries");
  // Case 4, and cases 1 and 2 when they find nothing to change, fall through to the retagging
  // below.
  switch (below(rng, 5)) {
    case 0:
      node = random_node(rng, 0);
      return;
    case 1:
      if (Json* bits = node.member("bits")) {
        bits->text = bits_of(kNumbers[below(rng, sizeof kNumbers / sizeof kNumbers[0])]);
        return;
      }
      if (Json* value = node.member("value"); value != nullptr && value->is(Json::Kind::String)) {
        value->text = repair_wtf8(byte_mutation(value->text, 16, bytes));
        return;
      }
      break;
    case 2:  // grow or shrink a container
      if (items != nullptr && items->is(Json::Kind::Array)) {
        // A non-empty array loses a random item 40% of the time; otherwise it gains a copy of one
        // of its items, or a random node when empty.
        if (!items->items.empty() && chance(rng, 40)) {
          items->items.erase(items->items.begin() + static_cast<std::ptrdiff_t>(below(rng, items->items.size())));
        } else {
          Json copy = items->items.empty() ? random_node(rng, 1) : items->items[below(rng, items->items.size())];
          items->items.push_back(std::move(copy));
        }
        return;
      }
      // Records only shrink here; an empty record falls through to retagging.
      if (entries != nullptr && entries->is(Json::Kind::Array) && !entries->items.empty()) {
        entries->items.erase(entries->items.begin() + static_cast<std::ptrdiff_t>(below(rng, entries->items.size())));
        return;
      }
      break;
    case 3: {  // wrap in an array
      Json wrapped = Json::array();
      // The node is copied into the wrapper before the assignment overwrites it.
      wrapped.items.push_back(node);
      node = tagged("array", "items", std::move(wrapped));
      return;
    }
    default:
      break;
  }
  // Only the tag changes and the payload stays, so tag and payload can disagree, e.g. "number"
  // with "items"; "Text" differs from "text" only in case.
  if (Json* tag = node.member("tag")) {
    static const char* const tags[] = {"null", "number", "text", "truth", "boolean", "array", "record", "Text"};
    tag->text = tags[below(rng, sizeof tags / sizeof tags[0])];
  }
}

void mutate_inputs(Json& inputs, std::uint32_t& rng, ByteMutator bytes) {
  if (!inputs.is(Json::Kind::Array)) return;
  std::vector<Json*> nodes;
  // Only well-formed [name, node] pairs contribute nodes.
  for (Json& pair : inputs.items) {
    if (pair.is(Json::Kind::Array) && pair.items.size() == 2) collect_nodes(pair.items[1], nodes);
  }
  // The new pair's name may repeat one already present.
  if (nodes.empty() || chance(rng, 10)) {
    static const char* const names[] = {"n", "x", "name", "lines", "values", "items", "a", "b"};
    Json pair = Json::array();
    pair.items.push_back(Json::string(names[below(rng, sizeof names / sizeof names[0])]));
    pair.items.push_back(random_node(rng, 0));
    inputs.items.push_back(std::move(pair));
    return;
  }
  // A non-empty `nodes` implies at least one pair, so the index drawn here is in range.
  if (chance(rng, 5)) {
    inputs.items.erase(inputs.items.begin() + static_cast<std::ptrdiff_t>(below(rng, inputs.items.size())));
    return;
  }
  mutate_node(*nodes[below(rng, nodes.size())], rng, bytes);
}

// The budget is rebuilt from scratch in this key order, whatever it held before. Each key is
// present with chance 60%, and then keeps an existing value half the time.
void mutate_budget(Json& budget, std::uint32_t& rng) {
  static const char* const keys[] = {"maxSteps", "maxOutputBytes", "deadlineMs"};
  static const char* const values[] = {"1", "2", "10", "50", "100", "1000", "100000", "86400000",
                                       "86400001", "9007199254740991", "0", "1.5"};
  Json fresh = Json::object();
  for (const char* key : keys) {
    if (chance(rng, 60)) {
      const Json* old = budget.member(key);
      if (old != nullptr && chance(rng, 50)) {
        fresh.add(key, *old);
      } else {
        // Nine draws in ten use only the first ten values; the rest may also give "0" or "1.5".
        fresh.add(key, Json::number(values[below(rng, chance(rng, 90) ? 10 : 12)]));
      }
    }
  }
  budget = std::move(fresh);
}

// The digest covers the UTF-8 that utf8_of_wtf8 produces, not the WTF-8 bytes, so a lone surrogate
// is hashed as U+FFFD.
void rehash(Json& record) {
  Json* source = record.member("source");
  Json* digest = record.member("sha256");
  if (source != nullptr && digest != nullptr && source->is(Json::Kind::String)) {
    digest->text = sha256_hex(utf8_of_wtf8(source->text));
  }
}

void mutate_sources(Json& sources, Json& entry, std::uint32_t& rng, ByteMutator bytes) {
  if (!sources.is(Json::Kind::Object) || sources.items.empty()) return;
  // A record whose "source" is missing or not a string ends the mutation with nothing changed.
  const std::size_t pick = below(rng, sources.items.size());
  Json& record = sources.items[pick];
  Json* source = record.member("source");
  if (source == nullptr || !source->is(Json::Kind::String)) return;
  // Twenty outcomes: cases 0, 1 and 2 each come up one time in twenty, and the text edit below the
  // other seventeen.
  switch (below(rng, 20)) {
    case 0: {  // a second file made from this one, under another path
      // The copy keeps every other field of the record. The path may already be a key, and some
      // paths use "..", "./", a change of case or a non-.quelt extension.
      Json copy = record;
      static const char* const paths[] = {"lib.quelt", "lib/a.quelt", "b.quelt", "../x.quelt", "a/./b.quelt",
                                          "A.quelt", "lib/greet.quelt", "x.txt"};
      Json* text = copy.member("source");
      text->text = mutate_source(text->text, rng, bytes);
      rehash(copy);
      sources.add(paths[below(rng, sizeof paths / sizeof paths[0])], std::move(copy));
      return;
    }
    case 1:  // drop a file
      // At least one file always stays. Keys and items are erased at the same index so they stay
      // paired.
      if (sources.items.size() > 1) {
        sources.keys.erase(sources.keys.begin() + static_cast<std::ptrdiff_t>(pick));
        sources.items.erase(sources.items.begin() + static_cast<std::ptrdiff_t>(pick));
      }
      return;
    case 2:  // point the entry at another file
      // Any key may be drawn, the current entry included.
      entry.text = sources.keys[below(rng, sources.keys.size())];
      return;
    default:
      source->text = mutate_source(source->text, rng, bytes);
      // Mostly the digest follows the text; sometimes a stale one stays.
      if (!chance(rng, 3)) rehash(record);
      return;
  }
}

// Canonical means exactly these six keys in this order. That guarantees the member lookups here
// and in mutate_request find their member.
bool is_envelope(const Json& request) {
  static const char* const keys[] = {"format", "operation", "entry", "sources", "inputs", "budget"};
  if (!request.is(Json::Kind::Object) || request.keys.size() != 6) return false;
  for (std::size_t k = 0; k < 6; ++k) {
    if (request.keys[k] != keys[k]) return false;
  }
  const Json* format = request.member("format");
  return format->is(Json::Kind::String) && format->text == kFormat && request.member("entry")->is(Json::Kind::String);
}

}  // namespace

std::size_t mutate_request(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                           ByteMutator bytes) {
  // ORing with 1 keeps the xorshift state from ever starting at zero.
  std::uint32_t rng = seed | 1u;
  Json request;
  const bool structured = parse_json(std::string_view(reinterpret_cast<const char*>(data), size), request, 256) &&
                          is_envelope(request);
  // One valid envelope in about twelve still gets a plain byte mutation, so the envelope's own
  // checks keep getting exercised.
  if (!structured || chance(rng, 8)) return bytes(data, size, max_size);

  // Out of 100: 60 edit sources, 10 write fresh inputs, 15 mutate one input node, 10 the budget, 5
  // the operation.
  const unsigned roll = below(rng, 100);
  if (roll < 60) {
    mutate_sources(*request.member("sources"), *request.member("entry"), rng, bytes);
  } else if (roll < 70) {
    // Fresh inputs that fit the entry's declarations: runs get past the
    // input checks into evaluation.
    Json* entry_source = nullptr;
    if (Json* sources = request.member("sources"); sources != nullptr) {
      // member returns nullptr when "sources" is not an object or lacks the entry's path, and both
      // cases leave the request unchanged.
      if (Json* record = sources->member(request.member("entry")->text); record != nullptr) {
        entry_source = record->member("source");
      }
    }
    // The operation becomes "run" so the fitted inputs are actually evaluated.
    if (entry_source != nullptr && entry_source->is(Json::Kind::String)) {
      *request.member("inputs") = inputs_for_source(entry_source->text, rng);
      *request.member("operation") = Json::string("run");
    }
  } else if (roll < 85) {
    mutate_inputs(*request.member("inputs"), rng, bytes);
  } else if (roll < 95) {
    mutate_budget(*request.member("budget"), rng);
  } else {
    // "run" becomes "check"; anything else, a non-string included, becomes "run".
    Json* operation = request.member("operation");
    *operation = Json::string(operation->text == "run" ? "check" : "run");
  }
  std::string out;
  write_json(out, request);
  // `data` is still untouched here, so an output too large to fit falls back to a byte mutation of
  // the original.
  if (out.size() > max_size) return bytes(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace quelt::fuzz
