// The file searches against the command-line tools people use instead, in the same run, A B A B:
//   fs_grep against rg, fs_list_files against fdfind, fs_search against fzf --filter.
//   bench_search [--work DIR] [--runs N] [--no-linux] [--only TEXT]
// Corpora, made once under DIR (default $TMPDIR/vorn-bench-search) and reused:
//   linux: the linux-source tree (/usr/src/linux-source-*.tar.xz; VORN_BENCH=1 scripts/install-deps);
//   gen:   a generated git repository of 9,000 text files in nested folders with .gitignore files.
// Each line: case, our median, the peer's median, and ours / peer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench.hpp"
#include "lib/assembly.hpp"
#include "modules/fs/search.hpp"
#include "modules/fs/walk.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

using namespace vorn;
namespace stdfs = std::filesystem;
using bench::die;

namespace {

void run(const std::string& program, const std::vector<std::string>& args, const stdfs::path& cwd,
         std::optional<std::string> input = std::nullopt) {
  proc::Spec s;
  s.program = program;
  s.args = args;
  s.cwd = cwd;
  s.env = {{"RIPGREP_CONFIG_PATH", std::nullopt}, {"FZF_DEFAULT_OPTS", std::nullopt}};
  proc::Limits lim;
  lim.stdout_cap = 256 * 1024 * 1024;
  auto r = proc::run_captured(s, lim, std::move(input));
  if (!r) die(program + ": " + r.error());
}

struct Bench {
  ipc::App app;
  int runs = 5;
  std::string only;  // run the cases whose name holds this text

  Bench() { lib::register_states(app, {}); }

  std::string call(const std::string& command, const ipc::json& args) { return bench::call(app, command, args); }

  void compare(const std::string& name, const std::string& peer_name, const std::function<void()>& ours,
               const std::function<void()>& peer) {
    if (!only.empty() && name.find(only) == std::string::npos) return;
    bench::print_ratio(name, peer_name, bench::alternate(runs, ours, peer));
  }

  void grep_cases(const std::string& label, const stdfs::path& root, const std::vector<std::string>& literal_word_regex) {
    const char* kinds[] = {"literal", "-i word", "regex"};
    for (size_t k = 0; k < 3; ++k) {
      const std::string& p = literal_word_regex[k];
      const bool ci = k == 1;
      std::vector<std::string> args = {"--no-config", "-n"};
      if (ci) args.push_back("-i");
      args.insert(args.end(), {"-e", p, "."});
      compare("fs_grep " + label + " " + kinds[k] + " " + p, "rg",
              [&] { call("fs_grep", {{"pattern", p}, {"root", root.string()}, {"caseInsensitive", ci}, {"maxResults", 2000}}); },
              [&] { run("rg", args, root); });
    }
  }

  void list_case(const std::string& label, const stdfs::path& root, bool capped) {
    std::vector<std::string> args = {"--type", "f", "--hidden", "--max-depth", "16"};
    for (const char* heavy : {"node_modules", ".git", "target", "dist", "build", ".next", ".turbo", ".cache", ".venv",
                              "__pycache__"})
      args.insert(args.end(), {"--exclude", heavy});
    if (capped) args.insert(args.end(), {"--max-results", "10000"});
    compare("fs_list_files " + label, "fdfind",
            [&] { call("fs_list_files", {{"root", root.string()}, {"showHidden", true}, {"limit", 10000}, {"maxDepth", 16}}); },
            [&] { run("fdfind", args, root); });
  }

  void fuzzy_cases(const std::string& label, const stdfs::path& root, const std::vector<std::string>& queries) {
    // fzf filters the very entries fs_search walks: the same settings and budget.
    modules::fs::WalkOptions o = modules::fs::search_walk_options();
    o.budget = modules::fs::kSearchWalkBudget;
    o.filter = modules::fs::search_skip_dir_filter;
    std::string list;
    size_t n = 0;
    (void)modules::fs::walk(root, o, [&](const modules::fs::WalkEntry& e) {
      if (e.depth > 0) {
        list.append(e.rel);
        list += '\n';
        ++n;
      }
      return modules::fs::Visit::Continue;
    });
    std::printf("(fs_search %s: %zu candidates)\n", label.c_str(), n);
    for (const auto& q : queries)
      compare("fs_search " + label + " \"" + q + "\"", "fzf",
              [&] { call("fs_search", {{"root", root.string()}, {"query", q}, {"limit", 200}}); },
              [&] { run("fzf", {"--filter", q, "--scheme=path"}, root, list); });
  }
};

void generate(const stdfs::path& root) {
  if (stdfs::exists(root / ".done")) return;
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  run("git", {"init", "-q"}, root);
  std::mt19937 rng(42);
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "return", "static", "int", "void",
                                          "kobject_uevent_env", "Deadbeef", "probe", "mutex_unlock(&dev->lock);",
                                          "foo_probe_dt(np)", "struct", "const", "0x1f", "TODO", "value"};
  std::vector<stdfs::path> dirs = {root};
  for (int i = 0; i < 600; ++i) {
    auto d = dirs[rng() % dirs.size()] / ("d" + std::to_string(i));
    stdfs::create_directories(d);
    dirs.push_back(d);
    if (i % 25 == 0) std::ofstream(d / ".gitignore") << "*.tmp\n/gen_*/\n!keep.tmp\n";
  }
  for (int i = 0; i < 9000; ++i) {
    std::string body;
    const int lines = 20 + static_cast<int>(rng() % 200);
    for (int l = 0; l < lines; ++l) {
      for (int w = 0, nw = 3 + static_cast<int>(rng() % 8); w < nw; ++w) body += words[rng() % words.size()] + " ";
      body += "\n";
    }
    const char* ext[] = {".c", ".h", ".rs", ".ts", ".md", ".txt"};
    std::ofstream(dirs[rng() % dirs.size()] / ("file" + std::to_string(i) + ext[rng() % 6])) << body;
  }
  std::ofstream(root / ".done") << "";
}

std::optional<stdfs::path> linux_tree(const stdfs::path& work) {
  for (const auto& e : stdfs::directory_iterator(work, stdfs::directory_options::skip_permission_denied))
    if (e.is_directory() && e.path().filename().string().rfind("linux-source-", 0) == 0 && stdfs::exists(e.path() / "Makefile"))
      return e.path();
  const auto tarball = bench::linux_source_tarball();
  if (!tarball) return std::nullopt;
  std::cerr << "unpacking " << tarball->string() << " ...\n";
  run("tar", {"xf", tarball->string()}, work);
  return linux_tree(work);
}

}  // namespace

int main(int argc, char** argv) {
  stdfs::path work = stdfs::temp_directory_path() / "vorn-bench-search";
  bool use_linux = true;
  Bench bench;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--runs" && i + 1 < argc) bench.runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--no-linux") use_linux = false;
    else if (a == "--only" && i + 1 < argc) bench.only = argv[++i];
    else die("unknown argument " + a);
  }
  for (const char* peer : {"rg", "fdfind", "fzf", "git"})
    if (!proc::find_executable(peer)) die(std::string(peer) + " is not installed (scripts/install-deps)");
  stdfs::create_directories(work);
  const stdfs::path gen = work / "gen";
  generate(gen);
  std::optional<stdfs::path> lx;
  if (use_linux) {
    lx = linux_tree(work);
    if (!lx) std::cerr << "no linux-source tarball in /usr/src (VORN_BENCH=1 scripts/install-deps); skipping it\n";
  }

  std::printf("== content search: fs_grep against rg\n");
  if (lx) bench.grep_cases("linux", *lx, {"kobject_uevent_env", "\\bdeadbeef\\b", "\\w+_probe_dt\\("});
  bench.grep_cases("gen", gen, {"kobject_uevent_env", "\\bdeadbeef\\b", "\\w+_probe_dt\\("});

  std::printf("== file listing: fs_list_files against fdfind --type f --hidden\n");
  if (lx) bench.list_case("linux (10,000 files)", *lx, true);
  bench.list_case("gen", gen, false);

  std::printf("== fuzzy names: fs_search against fzf --filter --scheme=path\n");
  const std::vector<std::string> queries = {"main", "kconfig", "drvgpu", "usb/core", "Makefile",
                                            "^drivers net", "inc/dt", "fs ext4 .c$", "'mmu_notifier", "arm64 dts qcom"};
  if (lx) bench.fuzzy_cases("linux", *lx, queries);
  bench.fuzzy_cases("gen", gen, {"file1", "d12 c$", "d5/d", "^d1 .rs$", "'file99", "fle", "d3 d4 d5", "txt", "!md file", "9999"});
  return 0;
}
