#pragma once
// The AI HTTP proxy commands: whole answers, streamed answers on a channel, and the model-list probe.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/net/client.hpp"
#include "support/command.hpp"

namespace vorn::modules::net {

// The commands' managed state: the clients they make.
struct NetState {
  static constexpr std::string_view kTypeName = "vorn_lib::modules::net::NetState";
  ClientConfigs clients;
};

std::span<const ipc::Command> commands();

// Compact JSON of an answer's headers: lower-case names, only values of visible ASCII and tab, last wins.
std::string headers_to_map(const std::vector<std::pair<std::string, std::string>>& headers);
// Appends bytes as a JSON array of numbers.
void append_byte_array(std::string& out, std::span<const uint8_t> bytes);
// Writes that array at p, which has room for 2 + 4 * bytes.size() characters; answers its end.
char* write_byte_array(char* p, std::span<const uint8_t> bytes);

}  // namespace vorn::modules::net
