#pragma once
// A URL parser that follows the WHATWG URL Standard: complete for the special schemes (http, https,
// ws, wss, ftp, file), with opaque hosts and paths for the others. Domain names go through UTS 46
// (ICU) to their ASCII form. Failures carry a short English description of the fault.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorn::modules::net {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: ASCII domain, dotted IPv4, bracketed IPv6
  HostKind host_kind = HostKind::Empty;
  std::array<uint8_t, 16> ip{};  // the address of an IPv4 (first 4 bytes) or IPv6 host
  std::optional<uint16_t> port;  // absent when it is the scheme's default
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The port, else the scheme's default (0 when the scheme has none).
  uint16_t port_or_default() const;
  std::string pathname() const;
  std::string href() const;
  // The request target's parts as a client sends them: href without the fragment.
  std::string href_without_fragment() const;
};

// Default port of a special scheme; nullopt for other schemes.
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses input as an absolute URL, or relative to base when one is given.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// UTS 46 ToASCII as the URL Standard asks for it (no hyphen or length checks). nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vorn::modules::net
