/*
 * Decodes the JSON arguments of an IPC request for handlers. Args reads keys from the request's
 * object through get, for optional keys, or require, for required ones. It checks each value's
 * type and range and turns any mismatch into an ArgError, with text built by invalid_args,
 * invalid_type and describe_json. take_str moves a string out of the request instead of copying
 * it. Optional getters treat a missing key, a null value or arguments that are not an object as
 * absent.
 */
#include "support/ipc.hpp"

#include <fmt/format.h>

#include <cmath>

#include "support/text.hpp"

namespace vorn::ipc {

std::optional<std::string_view> Request::header(std::string_view name) const {
  // A linear search: the first header whose name equals `name` exactly wins.
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: {
      const double d = v.get<double>();
      // A whole float below 1e16 keeps one decimal, so 3.0 reads "floating point `3.0`" while 2.5
      // reads "floating point `2.5`".
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("floating point `{:.1f}`", d);
      return fmt::format("floating point `{}`", d);
    }
    // Dumping it again as JSON shows the string in quotes, with its escapes.
    case json::value_t::string: return "string " + json(v.get<std::string>()).dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

void Args::fail(std::string_view key, std::string_view reason) const {
  // This throws, so no code after a failing check runs.
  throw ArgError(invalid_args(req_.command, key, reason));
}

const json* Args::get(std::string_view key) const {
  const json* args = req_.args();
  // A bytes payload has no keys to read, so asking for one is an error rather than an absent
  // value.
  if (!args)
    fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", req_.command,
                          key));
  if (!args->is_object()) return nullptr;
  auto it = args->find(key);
  // A key set to null counts as absent.
  if (it == args->end() || it->is_null()) return nullptr;
  return &*it;
}

const json& Args::require(std::string_view key) const {
  const json* args = req_.args();
  if (!args)
    fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", req_.command,
                          key));
  static const json kNull;
  if (!args->is_object()) fail(key, fmt::format("command {} missing required key {}", req_.command, key));
  auto it = args->find(key);
  // A key present with a null value is returned as it is, so typed readers then report "invalid
  // type: null".
  if (it == args->end()) fail(key, fmt::format("command {} missing required key {}", req_.command, key));
  return *it;
}

namespace {

template <class T>
T unsigned_value(const Args& a, std::string_view key, const json& v, std::string_view type_name) {
  // Both unsigned and signed JSON integers are accepted if they fit T. For u16, 70000 fails with
  // "invalid value: integer `70000`, expected u16", and -1 fails the sign check.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > std::numeric_limits<T>::max()) a.fail(key, fmt::format("invalid value: integer `{}`, expected {}", u, type_name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max())
      a.fail(key, fmt::format("invalid value: integer `{}`, expected {}", i, type_name));
    return static_cast<T>(i);
  }
  // Any value that is not an integer, 3.0 included, is an invalid type.
  a.fail(key, invalid_type(v, type_name));
}

}  // namespace

std::string Args::str(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_string()) fail(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::string take_str(Request& req, std::string_view key) {
  const Args a(req);
  const json& v = a.require(key);
  if (!v.is_string()) a.fail(key, invalid_type(v, "a string"));
  // The type is checked through Args first. The string is then moved out of the payload, which
  // leaves the request's own copy unspecified.
  return std::move(std::get<json>(req.payload).find(key)->get_ref<std::string&>());
}

std::optional<std::string> Args::opt_str(std::string_view key) const {
  const json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::optional<bool> Args::opt_bool(std::string_view key) const {
  const json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

uint16_t Args::u16(std::string_view key) const { return unsigned_value<uint16_t>(*this, key, require(key), "u16"); }
uint32_t Args::u32(std::string_view key) const { return unsigned_value<uint32_t>(*this, key, require(key), "u32"); }
uint64_t Args::u64(std::string_view key) const { return unsigned_value<uint64_t>(*this, key, require(key), "u64"); }

std::optional<uint32_t> Args::opt_u32(std::string_view key) const {
  const json* v = get(key);
  if (!v) return std::nullopt;
  return unsigned_value<uint32_t>(*this, key, *v, "u32");
}

std::optional<uint64_t> Args::opt_u64(std::string_view key) const {
  const json* v = get(key);
  if (!v) return std::nullopt;
  return unsigned_value<uint64_t>(*this, key, *v, "u64");
}

std::optional<uint64_t> Args::opt_count(std::string_view key) const {
  const json* v = get(key);
  if (!v) return std::nullopt;
  // Reads like opt_u64 but names the type "usize" in its error text.
  return unsigned_value<uint64_t>(*this, key, *v, "usize");
}

std::vector<std::string> Args::str_list(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  // The reservation is capped, so a long array grows the vector as its elements arrive.
  out.reserve(std::min<size_t>(v.size(), 43690));
  for (const auto& e : v) {
    if (!e.is_string()) fail(key, invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> Args::opt_str_list(std::string_view key) const {
  const json* v = get(key);
  if (!v) return std::nullopt;
  // str_list looks the key up again and runs the same checks.
  return str_list(key);
}

std::optional<std::map<std::string, std::string>> Args::opt_str_map(std::string_view key) const {
  const json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_object()) fail(key, invalid_type(*v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_string()) fail(key, invalid_type(*it, "a string"));
    // Every value must be a string; one value of any other type fails the whole map.
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

namespace {
constexpr std::string_view kNulReason = "the text contains a NUL byte";
}  // namespace

std::string Args::os_str(std::string_view key) const {
  std::string s = str(key);
  if (text::has_nul(s)) fail(key, kNulReason);
  return s;
}

std::optional<std::string> Args::opt_os_str(std::string_view key) const {
  auto s = opt_str(key);
  if (s && text::has_nul(*s)) fail(key, kNulReason);
  return s;
}

std::vector<std::string> Args::os_str_list(std::string_view key) const {
  auto list = str_list(key);
  for (const auto& s : list)
    if (text::has_nul(s)) fail(key, kNulReason);
  return list;
}

std::optional<std::vector<uint8_t>> Args::opt_bytes(std::string_view key) const {
  const json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) fail(key, invalid_type(*v, "a sequence"));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  // Each element must be an integer from 0 to 255.
  for (const auto& e : *v) out.push_back(unsigned_value<uint8_t>(*this, key, e, "u8"));
  return out;
}

Channel Args::channel(std::string_view key) const {
  const json& v = require(key);
  if (!v.is_string()) fail(key, invalid_type(v, "a string"));
  const std::string s = v.get<std::string>();
  auto bad = [&] {
    fail(key, fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", s, Channel::kPrefix));
  };
  // The text must start with Channel::kPrefix. bad throws through fail, so the lines after it run
  // only for a valid value.
  if (s.substr(0, Channel::kPrefix.size()) != Channel::kPrefix) bad();
  const std::string digits = s.substr(Channel::kPrefix.size());
  // A limit of 10 digits keeps stoull from overflowing. A value such as the prefix followed by
  // "4294967296" still passes here and is refused by the next check.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) bad();
  const uint64_t id = std::stoull(digits);
  if (id > std::numeric_limits<uint32_t>::max()) bad();
  // Leading zeros are accepted, so the prefix followed by "007" gives id 7.
  return Channel(req_.channels, static_cast<uint32_t>(id));
}

}  // namespace vorn::ipc
