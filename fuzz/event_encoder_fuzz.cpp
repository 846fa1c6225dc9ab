// Fuzzes the event encoder: arbitrary bytes as the text of a text event. Every
// input must come out as exactly one line that a JSON parser reads; valid
// UTF-8 reads back to the same event, anything else to the same flag and valid
// text.
//
// Input: one byte for the "final" flag, then the text.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "events/event_stream.h"

namespace {

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = b(i);
    size_t length;
    uint32_t c;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      c = (c << 6) | (b(i + k) & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool isFinal = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string line = voxline::encodeEvent({{"text", text}, {"final", isFinal}});

  if (line.empty() || line.back() != '\n') std::abort();
  line.pop_back();
  if (line.find_first_of("\r\n") != std::string::npos) std::abort();
  nlohmann::json decoded = nlohmann::json::parse(line);
  if (decoded.size() != 2 || decoded["final"] != isFinal) std::abort();
  const std::string& written = decoded["text"].get_ref<const std::string&>();
  if (!isUtf8(written)) std::abort();
  if (isUtf8(text) ? written != text : written.find("\uFFFD") == std::string::npos) std::abort();
  return 0;
}
