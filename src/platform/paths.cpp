/*
 * Works out where the program's folders are, from environment variables with fallbacks to the home
 * folder, finds the program's own file through /proc, and maps between a WSL distribution name
 * with a tail and a host path under the share root that VORN_WSL_ROOT sets.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/environment.hpp"

namespace vorn::platform {

// An empty HOME counts as unset; the password lookup uses a 16 KiB buffer and gives nothing when
// the entry cannot be read or has no home folder.
std::optional<std::filesystem::path> home_dir() {
  if (auto h = env_var("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  struct passwd pw;
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir)
    return std::filesystem::path(res->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return program_path_from_link(p.string());
}

// The suffix is stripped only when a regular file exists at the stripped path; otherwise the link
// text is returned whole.
std::filesystem::path program_path_from_link(std::string link) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.ends_with(kDeleted)) {
    std::string path = link.substr(0, link.size() - kDeleted.size());
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return link;
}

pid_t process_id() { return ::getpid(); }

// Only absolute values are taken, as the XDG rules require; others fall back to the home folder,
// or to /tmp when none is found.
static std::filesystem::path xdg_dir(const char* var, const char* fallback) {
  if (auto v = env_var(var); v && v->starts_with('/')) return std::filesystem::path(*v);
  return home_dir().value_or("/tmp") / fallback;
}

std::filesystem::path xdg_config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / kAppIdentifier; }
std::filesystem::path config_dir() { return xdg_config_home() / kAppIdentifier; }
std::filesystem::path log_dir() { return data_dir() / "logs"; }

std::filesystem::path wsl_share_root() {
  if (auto v = env_var("VORN_WSL_ROOT"); v && !v->empty()) return std::filesystem::path(*v);
  return "/proc/vorn-wsl-unreachable";
}

// '.', '..' and empty components are resolved as text before joining, and a '..' at the top is
// dropped. Example: tail "a/../../b/./c" gives <root>/<distro>/b/c.
std::filesystem::path wsl_share_path(std::string_view distro, std::string_view tail) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= tail.size()) {
    size_t j = tail.find('/', i);
    if (j == std::string_view::npos) j = tail.size();
    const std::string_view c = tail.substr(i, j - i);
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    i = j + 1;
  }
  std::filesystem::path p = wsl_share_root() / std::string(distro);
  for (auto c : parts) p /= std::string(c);
  return p;
}

// The raw text is compared with the normalised root plus a trailing slash, so neither the root
// itself nor a sibling such as "<root>x" matches. Example: <root>/Ubuntu/home/u gives ("Ubuntu",
// "home/u"), and <root>/Ubuntu gives ("Ubuntu", "").
std::optional<std::pair<std::string, std::string>> wsl_share_of(const std::filesystem::path& host) {
  const std::string root = wsl_share_root().lexically_normal().string();
  std::string base = root;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  const std::string s = host.string();
  if (s.compare(0, base.size(), base) != 0) return std::nullopt;
  const std::string rest = s.substr(base.size());
  if (rest.empty()) return std::nullopt;
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::pair{rest, std::string()};
  return std::pair{rest.substr(0, slash), rest.substr(slash + 1)};
}

// Returns true once /dev/tty opens, whatever the write returns.
bool write_controlling_terminal(std::string_view bytes) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  [[maybe_unused]] auto n = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  return true;
}

}  // namespace vorn::platform
