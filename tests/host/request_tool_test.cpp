// quelt-request builds the canonical request text from a folder.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "json_text.hpp"

namespace {

namespace fs = std::filesystem;

// Runs a shell command line; returns its standard output and exit status.
std::string run(const std::string& command, int& status) {
  // All output is read before pclose, so a tool that writes more than the pipe holds cannot block.
  // When popen fails, status keeps its old value, which is why callers set it to -1 first.
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int raw = pclose(pipe);
  // A tool ended by a signal reports -1 instead of an exit code.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

class RequestTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart, and the folder is cleared first in
    // case an earlier run left it behind.
    folder = fs::temp_directory_path() / ("quelt-request-test-" + std::to_string(getpid()));
    fs::remove_all(folder);
    // The subfolder a holds a/z.quelt in the ordering test.
    fs::create_directories(folder / "a");
  }
  void TearDown() override { fs::remove_all(folder); }
  void write(const std::string& path, const std::string& text) {
    // u8path turns the UTF-8 test names into file names, and binary mode writes the bytes
    // unchanged.
    std::ofstream(folder / fs::u8path(path), std::ios::binary) << text;
  }
  std::string request(const std::string& args, int& status) {
    // QUELT_REQUEST is the tool's path as a compile-time macro; the folder comes last,
    // single-quoted for the shell.
    return run(std::string(QUELT_REQUEST) + " " + args + " '" + folder.string() + "'", status);
  }
  fs::path folder;
};

TEST_F(RequestTool, OrdersPathsByUtf16CodeUnitsAndEscapesLikeJsonStringify) {
  const std::string tricky = "q\"b\\ \b\t\n\f\r\x01\x1f\x7f \xC3\xA9\xE2\x80\xA8/";
  write("b.quelt", "abc");
  write("B.quelt", "");
  write("a/z.quelt", "");
  write("a.quelt", tricky);
  write("\xEF\xBC\xA1.quelt", "");      // U+FF21
  write("\xF0\x9F\x98\x80.quelt", "");  // U+1F600, a surrogate pair in UTF-16
  write("notes.txt", "not a source");
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // Sorting by UTF-16 code units puts B before a (0x42 < 0x61) and a.quelt before a/z.quelt ('.'
  // 0x2E < '/' 0x2F). The U+1F600 name, whose first unit is 0xD83D, comes before U+FF21, the
  // reverse of code-point order. notes.txt does not appear.
  const std::string expected =
      "{\"format\":\"quelt-native-project-json-v1\",\"operation\":\"run\",\"entry\":\"b.quelt\",\"sources\":{"
      "\"B.quelt\":{\"source\":\"\",\"sha256\":\"" + empty + "\"},"
      "\"a.quelt\":{\"source\":\"q\\\"b\\\\ \\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xC3\xA9\xE2\x80\xA8/\",\"sha256\":\"" +
      quelt::sha256_hex(tricky) + "\"},"
      "\"a/z.quelt\":{\"source\":\"\",\"sha256\":\"" + empty + "\"},"
      "\"b.quelt\":{\"source\":\"abc\",\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"},"
      "\"\xF0\x9F\x98\x80.quelt\":{\"source\":\"\",\"sha256\":\"" + empty + "\"},"
      "\"\xEF\xBC\xA1.quelt\":{\"source\":\"\",\"sha256\":\"" + empty + "\"}"
      "},\"inputs\":[[\"n\",{\"tag\":\"null\"}]],\"budget\":{\"maxSteps\":5}}";
  int status = -1;
  const std::string out =
      request("--operation run --entry b.quelt --inputs '[[\"n\",{\"tag\":\"null\"}]]' --budget '{\"maxSteps\":5}'",
              status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, expected);
  // A final line feed would make the request non-canonical, so it is refused.
  EXPECT_EQ(request("--operation run --entry b.quelt --newline 2>/dev/null", status), "");
  EXPECT_NE(status, 0);
}

TEST_F(RequestTool, DefaultsAndRefusals) {
  write("main.quelt", "x");
  int status = -1;
  // Without --inputs and --budget, the request carries an empty inputs array and an empty budget
  // object.
  EXPECT_EQ(request("--operation check --entry main.quelt", status),
            "{\"format\":\"quelt-native-project-json-v1\",\"operation\":\"check\",\"entry\":\"main.quelt\","
            "\"sources\":{\"main.quelt\":{\"source\":\"x\",\"sha256\":"
            "\"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\"}},\"inputs\":[],\"budget\":{}}");
  EXPECT_EQ(status, 0);
  // The compile operation, a missing --entry, and any .quelt file that is not UTF-8, even one that
  // is not the entry, each end with a non-zero status.
  request("--operation compile --entry main.quelt 2>/dev/null", status);
  EXPECT_NE(status, 0);
  request("--operation check 2>/dev/null", status);
  EXPECT_NE(status, 0);
  write("bad.quelt", "\xC0\x80");
  request("--operation check --entry main.quelt 2>/dev/null", status);
  EXPECT_NE(status, 0) << "a source that is not UTF-8 cannot become a request";
}

}  // namespace
