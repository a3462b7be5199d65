// quelt-response-check: checks one response file the way the request fuzz
// target checks each response (response_check.hpp).
//
//   quelt-response-check RESPONSE_FILE EXIT_STATUS
//   quelt-response-check --round-trip FILE
//
// Prints what is wrong and exits 1, or exits 0 for a sound response. With
// --round-trip: exits 0 when the file is JSON that the fuzz targets' writer
// gives back byte for byte (so their mutated requests stay canonical).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "json_tree.hpp"
#include "response_check.hpp"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  out = text.str();
  return true;
}

int round_trip(const char* path) {
  std::string text;
  if (!read_file(path, text)) return 2;
  quelt::fuzz::Json tree;
  if (!quelt::fuzz::parse_json(text, tree)) {
    std::printf("not JSON\n");
    return 1;
  }
  std::string again;
  quelt::fuzz::write_json(again, tree);
  if (again == text) return 0;
  std::size_t at = 0;
  while (at < text.size() && at < again.size() && text[at] == again[at]) ++at;
  std::printf("written back differently from byte %zu\n", at);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--round-trip") return round_trip(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: quelt-response-check RESPONSE_FILE EXIT_STATUS | --round-trip FILE\n");
    return 2;
  }
  std::string text;
  if (!read_file(argv[1], text)) return 2;
  const std::string fault = quelt::fuzz::check_response(text, std::atoi(argv[2]));
  if (fault.empty()) return 0;
  std::printf("%s\n", fault.c_str());
  return 1;
}
