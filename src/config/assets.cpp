/*
 * Serves the compiled-in front end: a path is found through the perfect-hash map, its Brotli bytes
 * are decompressed on each request, and a page's own script hashes are joined with those shared by
 * every page.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include "config/siphash.hpp"

namespace vorn::config {

template <class Entry>
const Entry* PhfMap<Entry>::find(std::string_view path) const {
  if (entries.empty() || disps.empty()) return nullptr;
  const PhfHashes h = phf_hashes(key, path);
  // The hash's g part picks the bucket's displacement pair, the slot comes from the hashes and the
  // entry count, and the final path comparison turns any unknown path into a miss.
  const auto& d = disps[h.g % disps.size()];
  const Entry& e = entries[phf_index(h, d, static_cast<uint32_t>(entries.size()))];
  return e.path == path ? &e : nullptr;
}

template struct PhfMap<EmbeddedAsset>;
template struct PhfMap<PageHashes>;

std::optional<std::vector<uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
  const EmbeddedAsset* a = assets_.find(path);
  if (!a) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::vector<uint8_t> out;
  // Starts at four times the compressed size but at least 4096 bytes, so 1000 compressed bytes
  // give 4096; the buffer doubles whenever the decoder fills it.
  out.resize(std::max<size_t>(a->data.size() * 4, 4096));
  size_t avail_in = a->data.size();
  const uint8_t* next_in = a->data.data();
  size_t total = 0;
  BrotliDecoderResult r;
  do {
    if (total == out.size()) out.resize(out.size() * 2);
    size_t avail_out = out.size() - total;
    uint8_t* next_out = out.data() + total;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    total = out.size() - avail_out;
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  out.resize(total);
  return out;
}

std::vector<ScriptHash> EmbeddedAssetTable::script_hashes(std::string_view page) const {
  std::vector<ScriptHash> out;
  if (const PageHashes* p = pages_.find(page)) out.assign(p->hashes.begin(), p->hashes.end());
  out.insert(out.end(), global_.begin(), global_.end());
  return out;
}

}  // namespace vorn::config
