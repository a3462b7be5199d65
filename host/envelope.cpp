/*
 * Formats the host's fixed JSON error line into a stack buffer with snprintf, then writes it whole
 * and flushes. write_envelope turns a failure of either step into exit status 1 and success into
 * 0.
 */
#include "envelope.hpp"

namespace quelt {

bool format_envelope(const char* code, const char* phase, std::string& out) {
  char buffer[kEnvelopeBufferSize];
  const int length = std::snprintf(buffer, sizeof buffer, kEnvelopeFormat, code, phase);
  // A negative length is an encoding error, and a length at or above the buffer size means
  // snprintf truncated the text, so a partial envelope is never returned.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
  out.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

bool write_all(std::FILE* stream, const void* data, std::size_t size) {
  const std::size_t written = size == 0 ? 0 : std::fwrite(data, 1, size, stream);
  const bool flushed = std::fflush(stream) == 0;
  return written == size && flushed;
}

int write_envelope(std::FILE* stream, const char* code, const char* phase) {
  std::string line;
  if (!format_envelope(code, phase, line)) return 1;
  return write_all(stream, line.data(), line.size()) ? 0 : 1;
}

}  // namespace quelt
