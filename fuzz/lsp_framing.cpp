// The language-server frame decoder on arbitrary bytes: it never crashes, every message it gives is
// text within the cap, and cutting the same bytes into other pieces gives the same messages and error.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "modules/lsp/framing.hpp"
#include "support/text.hpp"

using vorn::modules::lsp::FrameDecoder;
using vorn::modules::lsp::LspFrameError;

namespace {

struct Outcome {
  std::vector<std::string> messages;
  std::optional<LspFrameError> error;
};

Outcome decode(std::string_view data, size_t piece) {
  FrameDecoder d;
  Outcome o;
  for (size_t at = 0; at < data.size() && !o.error; at += piece)
    o.error = d.feed(data.substr(at, piece), o.messages);
  if (data.empty()) o.error = d.feed({}, o.messages);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of the pieces for the second decoding.
  const size_t piece = 1 + bytes[0] % 37;
  const std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const Outcome whole = decode(data, data.size() + 1);
  const Outcome cut = decode(data, piece);
  if (whole.messages != cut.messages || whole.error != cut.error) std::abort();
  for (const auto& m : whole.messages)
    if (m.size() > vorn::modules::lsp::kMaxPayloadBytes || !vorn::text::is_valid_utf8(m)) std::abort();
  return 0;
}
