#pragma once
// Single files: reading as text (or binary, or too large), atomic replacement, stat, canonical paths.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "support/ipc.hpp"

namespace vorn::modules::fs {

inline constexpr std::string_view kFileLog = "vorn_lib::modules::fs::file";

inline constexpr uint64_t kReadLimit = 10485760;        // 10 MiB
inline constexpr uint64_t kForcedReadLimit = 52428800;  // 50 MiB
inline constexpr size_t kBinarySniffBytes = 8192;

// Milliseconds since 1970 of a file time (100-ns intervals since 1601); earlier times are 0.
uint64_t fs_stat_mtime_ms(uint64_t file_time);
// The same rule for a file's modification time as the system reports it.
uint64_t mtime_ms(const struct stat& st);

// The body of fs_read_file for a host path: {"kind": "text"|"binary"|"toolarge", ...}.
Result<ipc::ordered_json> read_file(const std::filesystem::path& path, bool force);
// Replaces the file's content atomically; answers the new modification time (0 when unknown).
// A path that ends in a link to a regular file writes that file and keeps the link when
// `follow_link` accepts the link's canonical target; otherwise the link itself is replaced.
Result<uint64_t> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                   const std::function<bool(const std::filesystem::path&)>& follow_link = {});

ipc::Reply fs_read_file(ipc::Request& req);
ipc::Reply fs_write_file(ipc::Request& req);
ipc::Reply fs_stat(ipc::Request& req);
ipc::Reply fs_canonicalize(ipc::Request& req);

}  // namespace vorn::modules::fs
