#pragma once
// SipHash-1-3 with a 128-bit result: the hash behind the embedded asset maps. The packer and the
// program must agree on it bit for bit, so both include this one definition.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace vorn::config {

struct Hash128 {
  uint64_t h1;
  uint64_t h2;
};

inline Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view data) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = k1 ^ 0x646f72616e646f6dULL ^ 0xee;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  const size_t whole = n - n % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= uint64_t(p[i + b]) << (8 * b);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  uint64_t last = uint64_t(n & 0xff) << 56;
  for (size_t b = 0; b < n % 8; ++b) last |= uint64_t(p[whole + b]) << (8 * b);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xee;
  round(); round(); round();
  const uint64_t h1 = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  round(); round(); round();
  const uint64_t h2 = v0 ^ v1 ^ v2 ^ v3;
  return {h1, h2};
}

// The three numbers a perfect-hash lookup needs from one key.
struct PhfHashes {
  uint32_t g, f1, f2;
};

inline PhfHashes phf_hashes(uint64_t key, std::string_view s) {
  const Hash128 h = siphash13_128(0, key, s);
  return {uint32_t(h.h1 >> 32), uint32_t(h.h1), uint32_t(h.h2)};
}

inline uint32_t phf_index(const PhfHashes& h, std::pair<uint32_t, uint32_t> d, uint32_t len) {
  return (d.second + h.f1 * d.first + h.f2) % len;
}

}  // namespace vorn::config
