// The git commands against the plain git runs they make, in the same run, alternating A B A B.
//   bench_git [--work DIR] [--runs N] [--no-linux]
// Repositories are generated once under DIR (default $TMPDIR/vorn-bench-git) and reused:
//   large: 100,000 files in 1,000 folders, one commit, then 2,000 modified and 1,000 untracked files;
//   linux: the linux-source tree (/usr/src/linux-source-*.tar.xz) committed once, a few hundred changes;
//   history: 600 commits with merges, and a 1 MB file changed in the work tree.
// Each line: case, our median, the peer's median, ours / peer, what each side found, and how many git
// processes each side starts per call.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench.hpp"
#include "modules/git/process.hpp"
#include "modules/workspace/registry.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

using namespace vorn;
namespace fs = std::filesystem;
using bench::die;

namespace {

proc::Captured run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   bool git_env = false) {
  proc::Spec s;
  s.program = program;
  s.args = args;
  s.cwd = cwd;
  if (git_env) {
    // The peer runs with the same non-interactive settings as ours.
    s.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}};
    s.group = proc::Spec::Group::NewSession;
  }
  proc::Limits l;
  l.stdout_cap = l.stderr_cap = 64 * 1024 * 1024;
  auto r = proc::run_captured(s, l);
  if (!r) die(program + ": " + r.error());
  return std::move(*r);
}

void sh(const std::string& script, const fs::path& cwd) {
  auto r = run("/bin/sh", {"-ec", script}, cwd);
  if (r.status.code != 0) die("setup failed: " + script + "\n" + r.err);
}

bool ready(const fs::path& dir) { return fs::exists(dir / ".bench-ready"); }
void mark(const fs::path& dir) { std::ofstream(dir / ".bench-ready") << "ok\n"; }

fs::path make_large(const fs::path& work) {
  const fs::path dir = work / "large";
  if (ready(dir)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::cerr << "bench_git: generating 100,000 files\n";
  for (int d = 0; d < 1000; ++d) {
    const fs::path sub = dir / ("d" + std::to_string(d));
    fs::create_directories(sub);
    for (int f = 0; f < 100; ++f)
      std::ofstream(sub / ("f" + std::to_string(f) + ".txt")) << "file " << d << "/" << f << "\n";
  }
  sh("git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm base", dir);
  for (int k = 0; k < 2000; ++k)
    std::ofstream(dir / ("d" + std::to_string(k % 1000)) / ("f" + std::to_string(k / 1000) + ".txt"), std::ios::app)
        << "changed\n";
  for (int k = 0; k < 1000; ++k) std::ofstream(dir / ("d" + std::to_string(k)) / "untracked.txt") << "u\n";
  sh("git status >/dev/null", dir);  // refresh the index once so both sides see the same stat data
  mark(dir);
  return dir;
}

fs::path make_linux(const fs::path& work) {
  const fs::path dir = work / "linux";
  if (ready(dir)) return dir;
  const auto tarball = bench::linux_source_tarball();
  if (!tarball) return {};
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::cerr << "bench_git: unpacking and committing " << *tarball << "\n";
  sh("tar -xJf '" + tarball->string() + "' --strip-components=1 && "
     // The packaged tree ignores everything at its top (\"/*\"), which would hide it from git.
     "sed -i '\\|^/\\*$|d' .gitignore && git init -q && git add -A && "
     "git -c user.name=b -c user.email=b@b commit -qm linux && "
     "git ls-files -s | awk '$1 == \"100644\" && NR % 300 == 0 { print $4 }' | "
     "while IFS= read -r f; do echo x >> \"$f\"; done && "
     "mkdir -p scratch && for i in $(seq 1 200); do echo n > scratch/n$i; done && git status >/dev/null",
     dir);
  mark(dir);
  return dir;
}

fs::path make_history(const fs::path& work) {
  const fs::path dir = work / "history";
  if (ready(dir)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::cerr << "bench_git: generating history\n";
  sh("git init -q && git config user.name b && git config user.email b@b && "
     "for i in $(seq 1 300); do echo $i >> a.txt; echo $i > f$((i % 40)).txt; git add -A; git commit -qm \"c$i\"; "
     "if [ $((i % 25)) = 0 ]; then git checkout -qb side$i; echo s >> side.txt; git add side.txt; "
     "git commit -qm side$i; git checkout -q main 2>/dev/null || git checkout -q master; "
     "git merge -q --no-edit side$i; fi; done && "
     "head -c 1000000 /dev/urandom | base64 -w 100 > big.txt && git add big.txt && git commit -qm big && "
     "sed -i '1000,1100s/^/x/' big.txt",
     dir);
  mark(dir);
  return dir;
}

struct Bench {
  ipc::App app;
  int runs = 15;

  Bench() {
    auto reg = std::make_shared<modules::workspace::WorkspaceRegistry>();
    reg->insert_root("/");
    app.states().manage(reg);
  }

  std::string call(const std::string& command, const ipc::json& args) { return bench::call(app, command, args); }

  // Each side answers its output; what it found (entries, commits, bytes) is counted from the last
  // outputs after the timing, so neither side's figure holds the counting. `git_runs` is how many git
  // processes each side starts per call: equal counts mean the peer's time holds no process start
  // that ours lacks.
  using Side = std::function<std::string()>;
  using Count = std::function<size_t(const std::string&)>;
  void compare(const std::string& name, const Side& ours, const Count& count_ours, const Side& peer,
               const Count& count_peer, const char* what, int git_runs_ours, int git_runs_peer) {
    std::string out_ours, out_peer;
    const auto m = bench::alternate(runs, [&] { out_ours = ours(); }, [&] { out_peer = peer(); });
    std::printf("%-44s ours %9.3f ms   git %9.3f ms   ratio %.3f   %s %zu / %zu, git runs %d / %d\n", name.c_str(),
                m.ours, m.peer, m.peer > 0 ? m.ours / m.peer : 0.0, what, count_ours(out_ours), count_peer(out_peer),
                git_runs_ours, git_runs_peer);
    std::fflush(stdout);
  }

  void status_cases(const std::string& label, const fs::path& repo) {
    const std::vector<std::string> status = {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"};
    auto peer = [&] { return run("git", status, repo, true).out; };
    compare(
        "git_status " + label, [&] { return call("git_status", {{"repoRoot", repo.string()}}); },
        [](const std::string& a) { return ipc::json::parse(a)["changedFiles"].size(); }, peer, status_entries,
        "entries", 1, 1);
    compare(
        "git_panel_snapshot " + label, [&] { return call("git_panel_snapshot", {{"cwd", repo.string()}}); },
        [](const std::string& a) { return ipc::json::parse(a)["status"]["changedFiles"].size(); }, peer,
        status_entries, "entries", 1, 1);
  }

  // Changed, renamed, unmerged and untracked records of porcelain v2 (a rename's source is its own field).
  static size_t status_entries(const std::string& out) {
    size_t n = 0, i = 0;
    while (i < out.size()) {
      size_t j = out.find('\0', i);
      if (j == std::string::npos) j = out.size();
      const std::string_view rec(out.data() + i, j - i);
      if (rec.rfind("1 ", 0) == 0 || rec.rfind("u ", 0) == 0 || rec.rfind("? ", 0) == 0) ++n;
      if (rec.rfind("2 ", 0) == 0) {
        ++n;
        j = out.find('\0', j + 1);
        if (j == std::string::npos) j = out.size();
      }
      i = j + 1;
    }
    return n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / "vorn-bench-git";
  bool linux_tree = true;
  Bench bench;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc)
      work = argv[++i];
    else if (a == "--runs" && i + 1 < argc)
      bench.runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--no-linux")
      linux_tree = false;
    else
      die("unknown argument " + a);
  }
  fs::create_directories(work);
  work = fs::canonical(work);
  // A private git configuration, so the user's hooks, aliases and settings stay out of the figures.
  std::ofstream(work / "gitconfig") << "[user]\n\tname = b\n\temail = b@b\n[init]\n\tdefaultBranch = main\n";
  ::setenv("GIT_CONFIG_GLOBAL", (work / "gitconfig").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

  bench.status_cases("(100k files, 3k changes)", make_large(work));
  if (linux_tree) {
    if (auto dir = make_linux(work); !dir.empty())
      bench.status_cases("(linux-source)", dir);
    else
      std::printf("%-44s skipped: no /usr/src/linux-source-*.tar.xz (apt-get install linux-source)\n",
                  "git_status (linux-source)");
  }
  const fs::path hist = make_history(work);
  const std::vector<std::string> log = {"log", "--no-color", "--shortstat", "--max-count=200",
                                        "--format=%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s"};
  bench.compare(
      "git_log (200 commits, stats)", [&] { return bench.call("git_log", {{"repoRoot", hist.string()}, {"limit", 200}}); },
      [](const std::string& a) { return ipc::json::parse(a).size(); }, [&] { return run("git", log, hist, true).out; },
      [](const std::string& out) { return static_cast<size_t>(std::count(out.begin(), out.end(), '\x1f')) / 5; },
      "commits", 1, 1);
  // Bytes of the index version and of the patch.
  bench.compare(
      "git_diff_content (1 MB file)",
      [&] { return bench.call("git_diff_content", {{"repoRoot", hist.string()}, {"path", "big.txt"}, {"staged", false}}); },
      [](const std::string& a) {
        const auto j = ipc::json::parse(a);
        return j["originalContent"].get_ref<const std::string&>().size() +
               j["fallbackPatch"].get_ref<const std::string&>().size();
      },
      [&] {
        std::string out = run("git", {"show", "--no-textconv", ":big.txt"}, hist, true).out;
        out += run("git", {"diff", "--no-ext-diff", "--", "big.txt"}, hist, true).out;
        return out;
      },
      [](const std::string& out) { return out.size(); }, "bytes", 2, 2);
  return 0;
}
