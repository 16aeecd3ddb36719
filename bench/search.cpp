// The file searches against the command-line tools people use instead, in the same run, A B A B:
//   fs_grep against rg, fs_list_files against fdfind, fs_search against fzf --filter.
//   bench_search [--work DIR] [--runs N] [--no-linux] [--only TEXT]
// Corpora, made once under DIR (default $TMPDIR/vorn-bench-search) and reused:
//   linux: the linux-source tree (/usr/src/linux-source-*.tar.xz; VORN_BENCH=1 scripts/install-deps);
//   gen:   a generated git repository of 9,000 text files in nested folders with .gitignore files.
// Each line: case, our median, the peer's median, ours / peer, and both sides' result counts. The
// peers' figures include starting their process, ours (a call into the running program) do not: each
// section first prints what a bare start of its peer costs in the same run.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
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
#include "modules/fs/candidates.hpp"
#include "modules/fs/fuzzy.hpp"
#include "modules/fs/search.hpp"
#include "modules/fs/walk.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

using namespace vorn;
namespace stdfs = std::filesystem;
using bench::die;

namespace {

// Runs a peer tool in `cwd` and returns only what it wrote to stdout; RIPGREP_CONFIG_PATH and
// FZF_DEFAULT_OPTS are given no value, so a user's own settings for rg or fzf do not change its
// results. Output is capped at 256 MiB, and any failure to run ends the bench through die.
std::string run(const std::string& program, const std::vector<std::string>& args, const stdfs::path& cwd,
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
  return std::move(r->out);
}

// Counts newline characters, which is how a peer's result count is taken: one hit, file or match
// per output line. A last line without a newline is not counted.
size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Gives the size of the array `list` in an answer, with " (truncated)" added when the answer's
// `truncated` flag is true; a missing flag counts as false.
std::string count_of(const ipc::json& answer, const char* list) {
  std::string c = std::to_string(answer[list].size());
  if (answer.value("truncated", false)) c += " (truncated)";
  return c;
}

// One App serves every call of the run, so state such as the candidate cache lives from one case
// to the next.
struct Bench {
  ipc::App app;
  int runs = 5;
  std::string only;  // run the cases whose name holds this text

  Bench() { lib::register_states(app, {}); }

  // bench::call returns the command's answer as text, and this parses it as JSON.
  ipc::json call(const std::string& command, const ipc::json& args) {
    return ipc::json::parse(bench::call(app, command, args));
  }
  // An empty filter selects every case. Otherwise the test is a substring match, so `--only gen`
  // selects every case whose name holds "gen".
  bool wanted(const std::string& name) const { return only.empty() || name.find(only) != std::string::npos; }

  // The ratio is ours / peer, printed as 0 when the peer's median is 0. The flush makes each line
  // appear as soon as its case ends.
  static void print(const std::string& name, const std::string& peer_name, bench::Medians m, const std::string& counts) {
    std::printf("%-44s ours %9.3f ms   %-10s %9.3f ms   ratio %.3f   %s\n", name.c_str(), m.ours, peer_name.c_str(),
                m.peer, m.peer > 0 ? m.ours / m.peer : 0.0, counts.c_str());
    std::fflush(stdout);
  }

  // What starting the peer costs by itself, which its every figure includes.
  void process_start(const std::string& program) {
    std::vector<double> t;
    // Takes at least five samples even when `runs` is smaller, so this median rests on more than
    // one or two starts.
    for (int i = 0; i < std::max(runs, 5); ++i) t.push_back(bench::ms_of([&] { run(program, {"--version"}, "/"); }));
    std::printf("(every %s figure includes starting it, ours none: a bare start, %s --version, median %.3f ms)\n",
                program.c_str(), program.c_str(), bench::median(t));
  }

  // `literal_word_regex` must hold exactly three patterns in the order of `kinds`; only the second
  // one is run case-insensitively, with `-i` for rg and `caseInsensitive` for fs_grep.
  void grep_cases(const std::string& label, const stdfs::path& root, const std::vector<std::string>& literal_word_regex) {
    const char* kinds[] = {"literal", "-i word", "regex"};
    for (size_t k = 0; k < 3; ++k) {
      const std::string& p = literal_word_regex[k];
      const std::string name = "fs_grep " + label + " " + kinds[k] + " " + p;
      if (!wanted(name)) continue;
      const bool ci = k == 1;
      // rg skips what fs_grep skips: files over 5 MiB.
      std::vector<std::string> args = {"--no-config", "-n", "--max-filesize", "5M"};
      if (ci) args.push_back("-i");
      args.insert(args.end(), {"-e", p, "."});
      // fs_grep stops at 2,000 hits and rg has no such cap here, so the two counts can differ on
      // patterns that hit more often.
      const ipc::json req = {{"pattern", p}, {"root", root.string()}, {"caseInsensitive", ci}, {"maxResults", 2000}};
      // One untimed call on each side gives the counts; the timed runs then alternate the two
      // sides.
      const ipc::json ours = call("fs_grep", req);
      const size_t theirs = lines(run("rg", args, root));
      const auto m = bench::alternate(runs, [&] { call("fs_grep", req); }, [&] { run("rg", args, root); });
      print(name, "rg", m, "hits: ours " + count_of(ours, "hits") + ", rg " + std::to_string(theirs));
    }
  }

  void list_case(const std::string& label, const stdfs::path& root, bool capped) {
    const std::string name = "fs_list_files " + label;
    if (!wanted(name)) return;
    // These flags match the request below: hidden files, a depth of 16, and the same heavy folders
    // left out.
    std::vector<std::string> args = {"--type", "f", "--hidden", "--max-depth", "16"};
    for (const char* heavy : {"node_modules", ".git", "target", "dist", "build", ".next", ".turbo", ".cache", ".venv",
                              "__pycache__"})
      args.insert(args.end(), {"--exclude", heavy});
    // The capped case adds `--max-results 10000` to match the request's limit. In the uncapped
    // case fdfind lists everything, while fs_list_files still keeps its 10,000 limit.
    if (capped) args.insert(args.end(), {"--max-results", "10000"});
    const ipc::json req = {{"root", root.string()}, {"showHidden", true}, {"limit", 10000}, {"maxDepth", 16}};
    // Our count is taken once and reused on each of the thread lines below.
    const std::string ours = count_of(call("fs_list_files", req), "files");
    // fd's default thread count is not its fastest setting on every machine: each is measured.
    for (const char* threads : {"", "1", "2", "4"}) {
      std::vector<std::string> a = args;
      // An empty entry leaves out `--threads`, so the first line measures fdfind's default
      // setting.
      if (*threads) a.insert(a.end(), {"--threads", threads});
      const size_t theirs = lines(run("fdfind", a, root));
      const auto m = bench::alternate(runs, [&] { call("fs_list_files", req); }, [&] { run("fdfind", a, root); });
      print(name, *threads ? std::string("fdfind -j") + threads : std::string("fdfind"), m,
            "files: ours " + ours + ", fdfind " + std::to_string(theirs));
    }
  }

  // Ends the kept candidate list of a root: a file in it is touched, and the call waits until the
  // cache has handled the notification.
  static void invalidate(const stdfs::path& file) {
    // The notification count is read before the touch. The call then waits up to ten seconds for
    // the cache to report a count past it, so the next search cannot still see the old list.
    auto& cache = modules::fs::CandidateCache::shared();
    const uint64_t seen = cache.notifications();
    // With null times, utimensat sets both of the file's times to now, which is enough to make the
    // file change.
    if (::utimensat(AT_FDCWD, file.c_str(), nullptr, 0) != 0) die("cannot touch " + file.string());
    if (!cache.wait_notifications(seen, std::chrono::steady_clock::now() + std::chrono::seconds(10)))
      die("no notification for " + file.string());
  }

  void fuzzy_cases(const std::string& label, const stdfs::path& root, const stdfs::path& touch,
                   const std::vector<std::string>& queries) {
    // fzf filters the very entries fs_search walks: the same settings and budget.
    modules::fs::WalkOptions o = modules::fs::search_walk_options();
    o.budget = modules::fs::kSearchWalkBudget;
    o.filter = modules::fs::search_skip_dir_filter;
    std::vector<std::string> cands;
    std::string list;
    (void)modules::fs::walk(root, o, [&](const modules::fs::WalkEntry& e) {
      // Depth 0 is the root itself, which is not a candidate.
      if (e.depth > 0) {
        cands.emplace_back(e.rel);
        list.append(e.rel);
        list += '\n';
      }
      return modules::fs::Visit::Continue;
    });
    std::printf("(fs_search %s: %zu candidates; warm: the kept list; cold: walked again after a change)\n", label.c_str(),
                cands.size());
    for (const auto& q : queries) {
      const std::string name = "fs_search " + label + " \"" + q + "\"";
      if (!wanted(name)) continue;
      const ipc::json req = {{"root", root.string()}, {"query", q}, {"limit", 200}};
      const std::vector<std::string> fzf_args = {"--filter", q, "--scheme=path"};
      modules::fs::fuzzy::Matcher matcher;
      const auto pattern = modules::fs::fuzzy::Pattern::parse(q);
      size_t matched = 0;
      // This counts every candidate the matcher scores, with no limit; the answered count is
      // capped by the request's limit of 200, so the two can differ.
      for (const auto& c : cands) matched += matcher.score(pattern, c).has_value();
      // The counts are taken once per query, from untimed runs.
      const std::string counts = "matches: ours " + std::to_string(matched) + " (answered " +
                                 std::to_string(call("fs_search", req)["hits"].size()) + "), fzf " +
                                 std::to_string(lines(run("fzf", fzf_args, root, list)));
      auto ours = [&] { call("fs_search", req); };
      auto peer = [&] { run("fzf", fzf_args, root, list); };
      // Warm runs leave the candidate list that the previous call kept in place.
      print(name + " warm", "fzf", bench::alternate(runs, ours, peer), counts);
      // A change before each of our runs, outside its timing.
      std::vector<double> a, b;
      // Each cold round touches a file before our run and times both sides after it, so the touch
      // and the wait stay outside both timings.
      for (int i = 0; i < runs; ++i) {
        invalidate(touch);
        a.push_back(bench::ms_of(ours));
        b.push_back(bench::ms_of(peer));
      }
      print(name + " cold", "fzf", {bench::median(a), bench::median(b)}, counts);
    }
  }
};

void generate(const stdfs::path& root) {
  // `.done` is written last, so a tree that was left half-made is removed and built again.
  if (stdfs::exists(root / ".done")) return;
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  run("git", {"init", "-q"}, root);
  // The fixed seed makes the same tree on every machine and every run.
  std::mt19937 rng(42);
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "return", "static", "int", "void",
                                          "kobject_uevent_env", "Deadbeef", "probe", "mutex_unlock(&dev->lock);",
                                          "foo_probe_dt(np)", "struct", "const", "0x1f", "TODO", "value"};
  std::vector<stdfs::path> dirs = {root};
  for (int i = 0; i < 600; ++i) {
    // Each new folder goes under a randomly chosen earlier one, which is what gives the nesting.
    auto d = dirs[rng() % dirs.size()] / ("d" + std::to_string(i));
    stdfs::create_directories(d);
    dirs.push_back(d);
    // Every 25th folder gets a .gitignore, which is 24 of the 600.
    if (i % 25 == 0) std::ofstream(d / ".gitignore") << "*.tmp\n/gen_*/\n!keep.tmp\n";
  }
  for (int i = 0; i < 9000; ++i) {
    std::string body;
    // Each file gets 20 to 219 lines of 3 to 10 words, spread over the 601 folders including the
    // root.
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
  // Uses the first folder in `work` whose name starts with "linux-source-" and that has a
  // Makefile, which marks a finished unpack.
  for (const auto& e : stdfs::directory_iterator(work, stdfs::directory_options::skip_permission_denied))
    if (e.is_directory() && e.path().filename().string().rfind("linux-source-", 0) == 0 && stdfs::exists(e.path() / "Makefile"))
      return e.path();
  const auto tarball = bench::linux_source_tarball();
  if (!tarball) return std::nullopt;
  std::cerr << "unpacking " << tarball->string() << " ...\n";
  // Unpacks the tarball into `work`, then searches again for the unpacked tree.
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
  // All four tools are checked before any corpus is made; git is needed by generate.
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

  std::printf("== content search: fs_grep against rg --max-filesize 5M; both under fs_grep's 2,000-hit cap\n");
  bench.process_start("rg");
  // The patterns are given in the order grep_cases expects: a literal, a case-insensitive word,
  // then a regex.
  if (lx) bench.grep_cases("linux", *lx, {"kobject_uevent_env", "\\bdeadbeef\\b", "\\w+_probe_dt\\("});
  bench.grep_cases("gen", gen,
                   {"kobject_uevent_env Deadbeef probe", "\\bvalue const 0x1f\\b", "probe \\w+_probe_dt\\(\\w+\\) \\w+_uevent_env"});

  std::printf("== file listing: fs_list_files against fdfind --type f --hidden\n");
  bench.process_start("fdfind");
  if (lx) bench.list_case("linux (10,000 files)", *lx, true);
  bench.list_case("gen", gen, false);

  std::printf("== fuzzy names: fs_search against fzf --filter --scheme=path\n");
  bench.process_start("fzf");
  const std::vector<std::string> queries = {"main", "kconfig", "drvgpu", "usb/core", "Makefile",
                                            "^drivers net", "inc/dt", "fs ext4 .c$", "'mmu_notifier", "arm64 dts qcom"};
  // For the cold runs, the top-level Makefile is the file touched to end the kept list.
  if (lx) bench.fuzzy_cases("linux", *lx, *lx / "Makefile", queries);
  bench.fuzzy_cases("gen", gen, gen / ".done",
                    {"file1", "d12 c$", "d5/d", "^d1 .rs$", "'file99", "fle", "d3 d4 d5", "txt", "!md file", "9999"});
  std::fflush(stdout);
  std::_Exit(0);  // the candidate cache's watch threads live until the process ends
}
