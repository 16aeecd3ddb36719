#pragma once
// The key of a session's shell-integration marks. Any output can hold OSC 133 and OSC 7 sequences;
// only the integration scripts know the key (they take it from their environment and clear it
// there), so only a mark that carries it, as "<key>;" right after the sequence number, counts.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::modules::pty {

inline constexpr size_t kMarkKeyLength = 32;
// The variable the shell finds the key in.
inline constexpr const char* kMarkKeyVariable = "VORN_MARK_KEY";

// 32 lower-case hexadecimal digits from the system's random source.
std::string new_mark_key();
bool is_mark_key(std::string_view key);
// An own mark's payload after its number, without the key ("<key>;D;0" -> "D;0"); none when the mark
// does not carry the key, or there is no key.
std::optional<std::string_view> own_mark(std::string_view rest, std::string_view key);

}  // namespace vorn::modules::pty
