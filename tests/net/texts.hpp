#pragma once
// Small helpers of the net tests: the opt-in refusal text and byte arrays in JSON.
#include <string>
#include <string_view>

#include "support/ipc.hpp"

namespace vorn::test {

inline std::string opt_in(const std::string& host) {
  return "host " + host + " resolves to a private/loopback address; this endpoint requires explicit opt-in";
}

inline ipc::json bytes_json(std::string_view s) {
  ipc::json a = ipc::json::array();
  for (unsigned char c : s) a.push_back(c);
  return a;
}

inline std::string bytes_text(const ipc::json& a) {
  std::string s;
  for (const auto& v : a) s.push_back(static_cast<char>(v.get<int>()));
  return s;
}

}  // namespace vorn::test
