#pragma once
// Packing the front end: Brotli compression, script hashes and the perfect-hash layout. The build's
// packer tool emits the result as a source file; tests pack fixture pages at run time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"

namespace vorn::config {

struct SourceFile {
  std::string path;   // "/index.html", "/assets/main-1a2b.js"
  std::string bytes;  // uncompressed
};

// Every file under dir, with paths relative to it and a leading "/".
std::vector<SourceFile> read_dist(const std::filesystem::path& dir);

// The texts of the inline scripts of a page (script elements without a src), in document order.
std::vector<std::string> inline_scripts(std::string_view html);
// "'sha256-" + Base64(SHA-256(bytes)) + "'"
std::string sha256_source(std::string_view bytes);

// Finds a hash key and displacements that give every path its own slot.
struct PhfLayout {
  uint64_t key = 0;
  std::vector<std::pair<uint32_t, uint32_t>> disps;
  std::vector<uint32_t> slot_of;  // slot of the i-th input path
};
PhfLayout build_phf(const std::vector<std::string>& paths);

// An owned, packed table. Moving it keeps every view valid.
class PackedAssets {
 public:
  PackedAssets(const PackedAssets&) = delete;
  PackedAssets(PackedAssets&&) = default;
  static PackedAssets pack(std::vector<SourceFile> files, int brotli_quality = 11);
  EmbeddedAssetTable table() const;
  // A source file that defines embedded_assets() over the bytes of blob_path, which write_blob fills.
  std::string emit_source(const std::string& blob_path) const;
  std::string blob() const;

 private:
  PackedAssets() = default;
  struct Entry {
    std::string path;
    std::string data;  // compressed
  };
  std::vector<Entry> entries_;  // in slot order
  std::vector<std::pair<uint32_t, uint32_t>> disps_;
  uint64_t key_ = 0;
  std::vector<std::string> global_;  // hash texts, case-insensitive path order
  struct Page {
    std::string path;
    std::vector<std::string> hashes;
  };
  std::vector<Page> pages_;  // in slot order
  std::vector<std::pair<uint32_t, uint32_t>> page_disps_;
  uint64_t page_key_ = 0;

  // Views handed out by table().
  std::vector<EmbeddedAsset> asset_views_;
  std::vector<ScriptHash> global_views_;
  std::vector<std::vector<ScriptHash>> page_hash_views_;
  std::vector<PageHashes> page_views_;
  void make_views();
};

}  // namespace vorn::config
