#include "config/asset_pack.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "config/siphash.hpp"
#include "support/text.hpp"

namespace vorn::config {
namespace fs = std::filesystem;

std::vector<SourceFile> read_dist(const fs::path& dir) {
  std::vector<SourceFile> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    out.push_back({"/" + fs::relative(e.path(), dir).generic_string(), ss.str()});
  }
  std::sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return out;
}

namespace {

using text::ends_with;
std::string lower(std::string_view s) { return text::to_lower_ascii(s); }

std::string brotli(std::string_view in, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  size_t n = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &n, reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(n);
  return out;
}

// A small deterministic generator, so two builds of the same files give the same layout.
struct SplitMix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

bool try_layout(const std::vector<std::string>& paths, uint64_t key, PhfLayout& out) {
  const uint32_t n = static_cast<uint32_t>(paths.size());
  const uint32_t nbuckets = (n + 4) / 5;
  std::vector<PhfHashes> hashes;
  hashes.reserve(n);
  for (const auto& p : paths) hashes.push_back(phf_hashes(key, p));
  std::vector<std::vector<uint32_t>> buckets(nbuckets);
  for (uint32_t i = 0; i < n; ++i) buckets[hashes[i].g % nbuckets].push_back(i);
  std::vector<uint32_t> order(nbuckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<int64_t> owner(n, -1);
  std::vector<uint64_t> tried(n, 0);  // generation marks for the slots of the current attempt
  uint64_t generation = 0;
  out.disps.assign(nbuckets, {0, 0});
  out.slot_of.assign(n, 0);
  for (uint32_t b : order) {
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        bool ok = true;
        for (uint32_t i : buckets[b]) {
          const uint32_t slot = phf_index(hashes[i], {d1, d2}, n);
          if (owner[slot] >= 0 || tried[slot] == generation) {
            ok = false;
            break;
          }
          tried[slot] = generation;
        }
        if (!ok) continue;
        out.disps[b] = {d1, d2};
        for (uint32_t i : buckets[b]) {
          const uint32_t slot = phf_index(hashes[i], {d1, d2}, n);
          owner[slot] = i;
          out.slot_of[i] = slot;
        }
        placed = true;
      }
    }
    if (!placed) return false;
  }
  out.key = key;
  return true;
}

std::string c_literal(std::string_view s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    } else {
      r += char(c);
    }
  }
  return r + "\"";
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    const size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = std::string_view(low).substr(pos, tag_end - pos);
    const size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool has_src = tag.find(" src=") != std::string_view::npos || tag.find("\nsrc=") != std::string_view::npos;
    if (!has_src) out.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), size_t(n)) + "'";
}

PhfLayout build_phf(const std::vector<std::string>& paths) {
  PhfLayout l;
  if (paths.empty()) return l;
  SplitMix rng{0x766f726e2d706866ULL};
  for (int attempt = 0; attempt < 100000; ++attempt)
    if (try_layout(paths, rng.next(), l)) return l;
  throw std::runtime_error("no perfect-hash layout found (duplicate paths?)");
}

PackedAssets PackedAssets::pack(std::vector<SourceFile> files, int quality) {
  PackedAssets p;
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  const PhfLayout layout = build_phf(paths);
  p.key_ = layout.key;
  p.disps_ = layout.disps;
  p.entries_.resize(files.size());

  std::vector<std::pair<std::string, std::string>> scripts;  // lower-cased path, hash
  std::vector<Page> pages;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    p.entries_[layout.slot_of[i]] = {f.path, brotli(f.bytes, quality)};
    if (ends_with(f.path, ".js") || ends_with(f.path, ".mjs")) scripts.emplace_back(lower(f.path), sha256_source(f.bytes));
    if (ends_with(f.path, ".html")) {
      Page page{f.path, {}};
      for (const auto& s : inline_scripts(f.bytes)) page.hashes.push_back(sha256_source(s));
      pages.push_back(std::move(page));
    }
  }
  std::stable_sort(scripts.begin(), scripts.end());
  for (auto& s : scripts) p.global_.push_back(std::move(s.second));

  std::vector<std::string> page_paths;
  for (const auto& pg : pages) page_paths.push_back(pg.path);
  const PhfLayout page_layout = build_phf(page_paths);
  p.page_key_ = page_layout.key;
  p.page_disps_ = page_layout.disps;
  p.pages_.resize(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) p.pages_[page_layout.slot_of[i]] = std::move(pages[i]);
  p.make_views();
  return p;
}

void PackedAssets::make_views() {
  asset_views_.clear();
  for (const auto& e : entries_)
    asset_views_.push_back({e.path, {reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size()}});
  global_views_.clear();
  for (const auto& g : global_) global_views_.push_back({"script", g});
  page_hash_views_.clear();
  for (const auto& pg : pages_) {
    std::vector<ScriptHash> v;
    for (const auto& h : pg.hashes) v.push_back({"script", h});
    page_hash_views_.push_back(std::move(v));
  }
  page_views_.clear();
  for (size_t i = 0; i < pages_.size(); ++i) page_views_.push_back({pages_[i].path, page_hash_views_[i]});
}

EmbeddedAssetTable PackedAssets::table() const {
  return EmbeddedAssetTable({key_, disps_, asset_views_}, global_views_, {page_key_, page_disps_, page_views_});
}

std::string PackedAssets::blob() const {
  std::string b;
  for (const auto& e : entries_) b += e.data;
  return b;
}

std::string PackedAssets::emit_source(const std::string& blob_path) const {
  std::ostringstream o;
  auto disps = [&](const char* name, const std::vector<std::pair<uint32_t, uint32_t>>& d) {
    o << "const std::pair<uint32_t, uint32_t> " << name << "[] = {";
    for (const auto& [a, b] : d) o << "{" << a << "u, " << b << "u}, ";
    if (d.empty()) o << "{0u, 0u}";
    o << "};\n";
  };
  o << "// Generated by the asset packer from the built front end. Do not edit.\n"
       "#include \"config/assets.hpp\"\n\n"
    << "asm(" << c_literal(".section .rodata\n.balign 16\n.global vorn_embedded_blob\nvorn_embedded_blob:\n.incbin \"" + blob_path + "\"\n.byte 0\n.previous\n") << ");\n"
       "extern \"C\" const uint8_t vorn_embedded_blob[];\n\n"
       "namespace vorn::config {\nnamespace {\n\n";
  // The blob's digest ties this file's text to the blob's content, so a changed blob recompiles it.
  o << "[[maybe_unused]] const char kBlobDigest[] = " << c_literal(sha256_source(blob())) << ";\n";
  o << "const EmbeddedAsset kAssets[] = {\n";
  size_t off = 0;
  for (const auto& e : entries_) {
    o << "    {" << c_literal(e.path) << ", {vorn_embedded_blob + " << off << ", " << e.data.size() << "}},\n";
    off += e.data.size();
  }
  o << "};\n";
  disps("kDisps", disps_);
  o << "const ScriptHash kGlobal[] = {\n";
  for (const auto& g : global_) o << "    {\"script\", " << c_literal(g) << "},\n";
  if (global_.empty()) o << "    {\"script\", \"\"},\n";
  o << "};\n";
  for (size_t i = 0; i < pages_.size(); ++i) {
    o << "const ScriptHash kPage" << i << "[] = {";
    for (const auto& h : pages_[i].hashes) o << "{\"script\", " << c_literal(h) << "}, ";
    if (pages_[i].hashes.empty()) o << "{\"script\", \"\"}";
    o << "};\n";
  }
  o << "const PageHashes kPages[] = {\n";
  for (size_t i = 0; i < pages_.size(); ++i)
    o << "    {" << c_literal(pages_[i].path) << ", std::span<const ScriptHash>(kPage" << i << ", "
      << pages_[i].hashes.size() << ")},\n";
  if (pages_.empty()) o << "    {\"\", {}},\n";
  o << "};\n";
  disps("kPageDisps", page_disps_);
  o << "\n}  // namespace\n\n"
       "const EmbeddedAssetTable& embedded_assets() {\n"
       "  static const EmbeddedAssetTable table(\n"
       "      {"
    << key_ << "ull, std::span(kDisps, " << disps_.size() << "), std::span(kAssets, " << entries_.size()
    << ")},\n      std::span(kGlobal, " << global_.size() << "),\n      {" << page_key_
    << "ull, std::span(kPageDisps, " << page_disps_.size() << "), std::span(kPages, " << pages_.size()
    << ")});\n  return table;\n}\n\n}  // namespace vorn::config\n";
  return o.str();
}

}  // namespace vorn::config
