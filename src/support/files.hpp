#pragma once
// Whole-file reads and atomic replacement of small files the program keeps (stores, state files).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vorn::files {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_all(const std::filesystem::path& path);
// Writes a temporary file beside the target, flushes it to disk and renames it over the target, so
// readers see the old or the new content and never a part. Missing parent folders are created.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vorn::files
