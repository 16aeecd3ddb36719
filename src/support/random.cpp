/*
 * Draws bytes from getrandom and spells each as two lower-case hex digits, so the token is twice
 * as long as the byte count.
 */
#include "support/random.hpp"

#include <sys/random.h>

#include <vector>

#include "support/fatal.hpp"

namespace vorn {

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop resumes where it stopped.
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n <= 0) fatal("no randomness for a token");
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  t.reserve(bytes * 2);
  for (unsigned char c : raw) {
    t += kHex[c >> 4];
    t += kHex[c & 15];
  }
  return t;
}

}  // namespace vorn
