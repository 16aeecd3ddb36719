#pragma once
// The compiled-in front end: Brotli-compressed files in an exact-match perfect-hash map, with the
// script hashes that the pages' content-security policy lists.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::config {

struct EmbeddedAsset {
  std::string_view path;           // begins with "/"
  std::span<const uint8_t> data;   // Brotli-compressed
};

// A content-security-policy source: "'sha256-<base64>'".
struct ScriptHash {
  std::string_view kind;  // "script"
  std::string_view text;
};

struct PageHashes {
  std::string_view path;
  std::span<const ScriptHash> hashes;
};

// A perfect-hash map: one hash and one comparison per lookup.
template <class Entry>
struct PhfMap {
  uint64_t key = 0;
  std::span<const std::pair<uint32_t, uint32_t>> disps;
  std::span<const Entry> entries;
  const Entry* find(std::string_view path) const;
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable(PhfMap<EmbeddedAsset> assets, std::span<const ScriptHash> global, PhfMap<PageHashes> pages)
      : assets_(assets), global_(global), pages_(pages) {}

  // Nothing to prepare: the table is constant data.
  void setup() const {}
  // The decompressed bytes of the file at path, or nothing. Each call decompresses anew.
  std::optional<std::vector<uint8_t>> get(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return assets_.entries; }
  // The page's own hashes, then every script file's hash; a path that is no page gets the latter alone.
  std::vector<ScriptHash> script_hashes(std::string_view page) const;
  bool contains(std::string_view path) const { return assets_.find(path) != nullptr; }

 private:
  PhfMap<EmbeddedAsset> assets_;
  std::span<const ScriptHash> global_;
  PhfMap<PageHashes> pages_;
};

// The table compiled into the program (generated from frontend/dist at build time).
const EmbeddedAssetTable& embedded_assets();

}  // namespace vorn::config
