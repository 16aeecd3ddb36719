#pragma once
// Replacing a file atomically: readers see the old or the new content, never a part.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorn {

struct AtomicWriteError {
  enum class Step { Write, Rename } step;
  int code;  // errno
};

// Writes `bytes` to `tmp` and renames it over `target`. The temporary is created exclusively and never
// through a link (a stale one left by a crash is removed first); it takes the mode of an existing target,
// else the usual 0666 less the umask. A failed rename removes the temporary.
std::optional<AtomicWriteError> replace_file_atomic(const std::filesystem::path& target,
                                                    const std::filesystem::path& tmp, std::string_view bytes);

}  // namespace vorn
