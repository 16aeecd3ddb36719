// The glob compiler on arbitrary patterns and texts, in the search and ignore-file dialects: it never
// crashes, compile errors carry the standard prefix, and a pattern without wildcards matches exactly
// its own text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modules/fs/glob.hpp"

using vorn::modules::fs::Glob;
using vorn::modules::fs::GlobOptions;
using vorn::modules::fs::GlobSet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the dialect and case folding; the rest is "pattern\0text".
  const uint8_t mode = bytes[0];
  std::string_view rest(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const size_t cut = rest.find('\0');
  const std::string_view pattern = rest.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  GlobOptions o = (mode & 1) ? GlobOptions::gitignore() : GlobOptions::search();
  o.case_insensitive = (mode & 2) != 0;
  auto g = Glob::compile(pattern, o);
  if (!g) {
    if (g.error().rfind("error parsing glob '", 0) != 0) std::abort();
    return 0;
  }
  const bool m = g->matches(text);
  GlobSet set;
  set.add(*g);
  if (set.is_match(text) != m || set.last_match(text).has_value() != m) std::abort();
  if (!o.case_insensitive && !o.gitignore_slashes &&
      pattern.find_first_of("*?[{}\\") == std::string_view::npos && g->matches(pattern) != true)
    std::abort();
  return 0;
}
