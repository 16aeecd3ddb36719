/*
 * Wraps the wsl.exe tool. Distribution names are checked against a narrow character set before
 * they reach its command line, its output is decoded from UTF-16LE or UTF-8, and the text is
 * parsed either into its first line or into the verbose list table. run_wsl is the one place that
 * starts the tool: run_wsl_exec adds the name check and wsl_home_dir builds on it, while
 * default_wsl_distro builds on list_wsl_distros.
 */
#include "modules/workspace/wsl.hpp"

#include "support/process.hpp"
#include "support/text.hpp"

namespace vorn::modules::workspace {

// Rejects empty names, names over 255 bytes, a leading dot and any ".." anywhere; every other
// character must be an ASCII letter, a digit, a space, '-', '.' or '_'. Example: "Ubuntu-22.04"
// passes, "a..b" and "Ubuntu;ls" fail.
bool is_safe_wsl_distro_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name == "." || name == ".." || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status validate_wsl_distro(std::string_view name) {
  if (is_safe_wsl_distro_name(name)) return {};
  return err("unsafe WSL distro name: " + std::string(name));
}

// Example: the bytes 'U',0,'b',0 are four bytes, two units and two zero high bytes, so 2*2 >= 2
// and they are read as UTF-16LE. Odd lengths, and inputs under four bytes without a mark, always
// fall to lossy UTF-8.
std::string decode_wsl_output(std::string_view b) {
  if (b.size() >= 2 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xFE)
    return text::utf16le_to_utf8(b.substr(2));
  if (b.size() >= 4 && b.size() % 2 == 0) {
    const size_t units = b.size() / 2;
    size_t zero_high = 0;
    // Odd offsets hold the high byte of each little-endian unit.
    for (size_t i = 1; i < b.size(); i += 2)
      if (b[i] == 0) ++zero_high;
    if (zero_high * 2 >= units) return text::utf16le_to_utf8(b);
  }
  return text::utf8_lossy(b);
}

// The loop bound i <= size lets a last line with no newline be checked; an output that ends in
// '\n' ends with one empty line, which is skipped.
std::string first_nonempty_line(std::string_view t, std::string_view fallback) {
  size_t i = 0;
  while (i <= t.size()) {
    size_t j = t.find('\n', i);
    if (j == std::string_view::npos) j = t.size();
    std::string_view line = t.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) return std::string(line);
    i = j + 1;
  }
  return std::string(fallback);
}

std::vector<WslDistro> parse_wsl_list(std::string_view t) {
  std::vector<WslDistro> out;
  size_t i = t.find('\n');
  if (i == std::string_view::npos) return out;  // header only
  ++i;
  while (i <= t.size()) {
    size_t j = t.find('\n', i);
    if (j == std::string_view::npos) j = t.size();
    std::string_view line = text::trim(t.substr(i, j - i));
    i = j + 1;
    if (line.empty()) continue;
    WslDistro d;
    if (line.front() == '*') {
      d.is_default = true;
      while (!line.empty() && line.front() == '*') line.remove_prefix(1);
      line = text::trim(line);
    }
    const auto fields = text::split_whitespace(line);
    if (fields.size() < 3) continue;
    for (size_t k = 0; k + 2 < fields.size(); ++k) {
      if (k) d.name.push_back(' ');
      d.name.append(fields[k]);
    }
    // The state is compared without regard to ASCII case.
    d.running = text::iequals_ascii(fields[fields.size() - 2], "Running");
    out.push_back(std::move(d));
  }
  return out;
}

namespace {

// Runs wsl.exe to its end: the decoded output on exit code 0, the trimmed standard error otherwise.
Result<std::string> run_wsl(std::vector<std::string> args) {
  proc::Spec spec;
  spec.program = "wsl.exe";
  spec.args = std::move(args);
  proc::Limits limits;
  // Both captured streams are limited to 16 MiB each.
  limits.stdout_cap = limits.stderr_cap = 16 * 1024 * 1024;
  auto r = proc::run_captured(spec, limits);
  if (!r) return std::move(r).take_error();
  // An absent exit code also counts as failure, because it is unequal to an optional holding 0.
  if (r->status.code != std::optional<int>(0)) return err(std::string(text::trim(decode_wsl_output(r->err))));
  return decode_wsl_output(r->out);
}

}  // namespace

// The distro is validated before any process starts; the program and both arguments follow --exec
// as separate argument entries.
Result<std::string> run_wsl_exec(std::string_view distro, std::string_view program, std::string_view a1,
                                 std::string_view a2) {
  if (auto ok = validate_wsl_distro(distro); !ok) return std::move(ok).take_error();
  return run_wsl({"-d", std::string(distro), "--exec", std::string(program), std::string(a1), std::string(a2)});
}

Result<std::string> wsl_home_dir(std::string_view distro) {
  // printf prints $HOME with no trailing newline; the first non-empty line is taken, and an empty
  // answer becomes an error that names the distro.
  auto out = run_wsl_exec(distro, "sh", "-c", "printf %s \"$HOME\"");
  if (!out) return out;
  std::string home = first_nonempty_line(*out, "");
  if (home.empty()) return err("could not resolve WSL home for " + std::string(distro));
  return home;
}

Result<std::vector<WslDistro>> list_wsl_distros() {
  // Without the tool there are no distributions.
  if (!proc::find_executable("wsl.exe")) return std::vector<WslDistro>{};
  auto out = run_wsl({"--list", "--verbose"});
  if (!out) return std::move(out).take_error();
  return parse_wsl_list(*out);
}

// Falls back to the first listed distribution when none carries the '*' mark, and to an empty
// optional when the list is empty, which includes the case where wsl.exe is not found.
Result<std::optional<std::string>> default_wsl_distro() {
  auto list = list_wsl_distros();
  if (!list) return std::move(list).take_error();
  for (const auto& d : *list)
    if (d.is_default) return std::optional<std::string>(d.name);
  if (!list->empty()) return std::optional<std::string>(list->front().name);
  return std::optional<std::string>();
}

}  // namespace vorn::modules::workspace
