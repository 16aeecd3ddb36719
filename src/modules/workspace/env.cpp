/*
 * Workspace environments arrive from the front end in two forms: an object with "kind" and
 * "distro", or an array [kind, distro]. Requested paths map onto host paths as follows. Local
 * paths stay as they are, except the WSL share network forms. WSL Linux paths land on the
 * distribution's share, with /mnt/<letter> going to that share's mnt/<lowercase letter>. Host
 * paths are also turned into display texts with "/" separators. a.fail is relied on not to return,
 * because two functions here end on it without a return value.
 */
#include "modules/workspace/env.hpp"

#include "modules/workspace/wsl.hpp"
#include "platform/paths.hpp"
#include "support/text.hpp"

namespace vorn::modules::workspace {

namespace {

using ipc::json;

// Only the exact texts "local" and "wsl" are accepted; a non-string tag and any other text fail on
// the key.
WorkspaceEnv::Kind identify_workspace_kind(const ipc::Args& a, std::string_view key, const json& tag) {
  if (!tag.is_string()) a.fail(key, ipc::invalid_type(tag, "variant identifier"));
  const std::string& s = tag.get_ref<const std::string&>();
  if (s == "local") return WorkspaceEnv::Kind::Local;
  if (s == "wsl") return WorkspaceEnv::Kind::Wsl;
  a.fail(key, "unknown variant `" + s + "`, expected `local` or `wsl`");
}

}  // namespace

// A local kind ignores any distro field. Examples: {"kind":"wsl","distro":"Ubuntu"} and
// ["wsl","Ubuntu"] give that distribution, ["local"] gives local, and ["wsl"] fails with the
// length message. A value that is neither an object nor an array fails with the enum type message.
std::optional<WorkspaceEnv> decode_workspace_arg(const ipc::Args& a, std::string_view key) {
  const json* v = a.get(key);
  if (!v) return std::nullopt;
  if (v->is_object()) {
    auto kind = v->find("kind");
    if (kind == v->end()) a.fail(key, "missing field `kind`");
    const auto k = identify_workspace_kind(a, key, *kind);
    if (k == WorkspaceEnv::Kind::Local) return WorkspaceEnv::local();
    auto distro = v->find("distro");
    if (distro == v->end()) a.fail(key, "missing field `distro`");
    if (!distro->is_string()) a.fail(key, ipc::invalid_type(*distro, "a string"));
    return WorkspaceEnv::wsl(distro->get<std::string>());
  }
  if (v->is_array()) {
    if (v->empty()) a.fail(key, "missing field `kind`");
    const auto k = identify_workspace_kind(a, key, (*v)[0]);
    if (k == WorkspaceEnv::Kind::Local) return WorkspaceEnv::local();
    if (v->size() < 2) a.fail(key, "invalid length 0, expected struct variant WorkspaceEnv::Wsl with 1 element");
    const json& d = (*v)[1];
    if (!d.is_string()) a.fail(key, ipc::invalid_type(d, "a string"));
    return WorkspaceEnv::wsl(d.get<std::string>());
  }
  a.fail(key, ipc::invalid_type(*v, "internally tagged enum WorkspaceEnv"));
}

WorkspaceEnv workspace_arg(const ipc::Args& args, std::string_view key) {
  return decode_workspace_arg(args, key).value_or(WorkspaceEnv{});
}

std::string forward_slashes(std::string_view text) {
  std::string s(text);
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

// An unsafe distribution name never reaches the share path; it yields a fixed name under the share
// root, so a later use fails. Backslashes in the Linux path become "/".
std::filesystem::path wsl_unc_path(std::string_view distro, std::string_view linux_path) {
  if (!is_safe_wsl_distro_name(distro)) return platform::wsl_share_root() / "__vorn_invalid_distro__";
  return platform::wsl_share_path(distro, forward_slashes(linux_path));
}

namespace {

// "\\wsl.localhost\<d>\tail", "\\wsl$\<d>\tail" and their forward-slash forms.
std::optional<std::filesystem::path> share_form(std::string_view text) {
  // The first two characters may each be "\" or "/". The host name is matched in any ASCII case
  // and must be followed by more text. Example: "\\wsl$\Ubuntu\home\me" gives distro "Ubuntu" and
  // tail "home/me". With no slash after the distro, the tail is empty and the share's root is
  // meant.
  if (text.size() < 3) return std::nullopt;
  const bool unc = (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/');
  if (!unc) return std::nullopt;
  const std::string rest = forward_slashes(text.substr(2));
  std::string_view r(rest);
  for (std::string_view host : {"wsl.localhost/", "wsl$/"}) {
    if (r.size() > host.size() && text::iequals_ascii(r.substr(0, host.size()), host)) {
      r.remove_prefix(host.size());
      const size_t slash = r.find('/');
      const std::string_view distro = r.substr(0, slash);
      const std::string_view tail = slash == std::string_view::npos ? std::string_view() : r.substr(slash + 1);
      return wsl_unc_path(distro, tail);
    }
  }
  return std::nullopt;
}

}  // namespace

// Example in a WSL environment: "/mnt/C/Users" maps to the share's "mnt/c/Users", and "/mnt/c" to
// "mnt/c/". "/mnt/cd/x" names no drive letter, so it is mapped as a whole.
std::filesystem::path map_workspace_path(std::string_view requested, const WorkspaceEnv& env) {
  if (!env.is_wsl()) {
    if (auto share = share_form(requested)) return *share;
    return std::filesystem::path(std::string(requested));
  }
  const std::string p = forward_slashes(requested);
  if (p.size() >= 5 && p.compare(0, 5, "/mnt/") == 0) {
    const std::string rest = p.substr(5);
    const size_t slash = rest.find('/');
    const std::string drive = rest.substr(0, slash);
    if (drive.size() == 1 && std::isalpha(static_cast<unsigned char>(drive[0]))) {
      // The distribution reaches a host drive under /mnt/<letter>; both letter cases name one drive.
      const std::string tail = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
      const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(drive[0])));
      return wsl_unc_path(env.distro, std::string("mnt/") + letter + "/" + tail);
    }
  }
  return wsl_unc_path(env.distro, p);
}

// Examples: "\\?\UNC\srv\share\x" gives "//srv/share/x", "\\?\C:\a" and "C:\a" give "C:/a", and
// "/home/a\b" is left unchanged.
std::string display_path_str(std::string_view t) {
  if (text::starts_with(t, "\\\\?\\UNC\\")) return forward_slashes("\\\\" + std::string(t.substr(8)));
  if (text::starts_with(t, "\\\\?\\")) return forward_slashes(t.substr(4));
  const bool unc = text::starts_with(t, "\\\\");
  const bool drive = t.size() >= 3 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':' && t[2] == '\\';
  if (unc || drive) return forward_slashes(t);
  return std::string(t);
}

// A path inside a distribution's share is shown as "//wsl.localhost/<distro>/<rest>", using the
// pair that wsl_share_of answers.
std::string display_path(const std::filesystem::path& host) {
  if (auto share = platform::wsl_share_of(host)) {
    std::string s = "//wsl.localhost/" + share->first + "/" + share->second;
    return text::utf8_lossy(s);
  }
  return display_path_str(text::utf8_lossy(host.native()));
}

}  // namespace vorn::modules::workspace
