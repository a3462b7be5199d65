// quelt-response-check: checks one response file the way the request fuzz
// target checks each response (response_check.hpp).
//
//   quelt-response-check RESPONSE_FILE EXIT_STATUS
//
// Prints what is wrong and exits 1, or exits 0 for a sound response.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "response_check.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quelt-response-check RESPONSE_FILE EXIT_STATUS\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const std::string fault = quelt::fuzz::check_response(text.str(), std::atoi(argv[2]));
  if (fault.empty()) return 0;
  std::printf("%s\n", fault.c_str());
  return 1;
}
