// Reading, atomic writing, stat and canonical paths through the dispatcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fs_fixture.hpp"
#include "modules/fs/file.hpp"
#include "modules/workspace/registry.hpp"

namespace vorn::modules::fs {
namespace {

namespace stdfs = std::filesystem;
using ipc::json;

// Sorted so comparisons against an expected list do not depend on directory iteration order; only
// direct entries are listed, so a temporary file left beside the written file shows up as an extra
// name.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Uses lstat, so for a symlink it answers the link's own mode; that is what lets S_ISREG tell
// whether a write replaced the link itself with a regular file. A failed lstat is recorded as a
// test failure naming the path.
mode_t mode_of(const stdfs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// The cases fix the conversion: every value up to 116444736000000000 maps to 0, so earlier times
// never go negative. Each further 10000 adds one millisecond with the remainder dropped, so 9999
// above gives 0 and 12345678901 above gives 1234567.
TEST(FileTime, MillisecondsSince1970) {
  struct Case {
    uint64_t ft, ms;
  } cases[] = {{0, 0},
               {116444735999999999ULL, 0},
               {116444736000000000ULL, 0},
               {116444736000009999ULL, 0},
               {116444736000010000ULL, 1},
               {116444736000000000ULL + 12345678901ULL, 1234567}};
  for (const auto& c : cases) EXPECT_EQ(fs_stat_mtime_ms(c.ft), c.ms) << c.ft;
  struct stat st {};
  // Nanoseconds are truncated, not rounded: 1700000000 s and 999999999 ns give 1700000000 * 1000 +
  // 999.
  st.st_mtim = {1700000000, 999999999};
  EXPECT_EQ(mtime_ms(st), 1700000000999ULL);
  // A modification time before 1970 clamps to 0 rather than wrapping the unsigned result.
  st.st_mtim = {-5, 0};
  EXPECT_EQ(mtime_ms(st), 0u);
}

// Each case is written to disk and read through the dispatcher with the given force flag. Text
// answers carry the content unchanged, CR LF and a leading byte-order mark included. Binary
// answers carry only kind and size; a lone high byte that is not valid UTF-8 is enough to make a
// file binary.
TEST(ReadFile, Answers) {
  test::FsApp app;
  test::TempDir dir;
  // The NUL sits at index 8191 in the first string and at index 8192 in the second. The expected
  // kinds show that only bytes before index 8192 are checked for NUL, so the second file, 8192 + 1
  // + 1 = 8194 bytes, still reads as text.
  const std::string nul_at_8192 = std::string(8191, 'a') + '\0';
  const std::string nul_at_8193 = std::string(8192, 'a') + '\0' + "b";
  struct Case {
    std::string name, content;
    bool force;
    json expected;  // without mtime
  } cases[] = {
      {"plain.txt", "line\r\nno newline", false, {{"kind", "text"}, {"content", "line\r\nno newline"}, {"size", 16}}},
      {"bom.txt", "\xEF\xBB\xBFhi", false, {{"kind", "text"}, {"content", "\xEF\xBB\xBFhi"}, {"size", 5}}},
      {"empty.txt", "", false, {{"kind", "text"}, {"content", ""}, {"size", 0}}},
      {"latin1.txt", "caf\xE9", false, {{"kind", "binary"}, {"size", 4}}},
      {"nul8192.bin", nul_at_8192, false, {{"kind", "binary"}, {"size", 8192}}},
      {"nul8193.txt", nul_at_8193, false, {{"kind", "text"}, {"content", nul_at_8193}, {"size", 8194}}},
  };
  for (const auto& c : cases) {
    const auto p = dir.write(c.name, c.content);
    auto a = app.call("fs_read_file", {{"path", p.string()}, {"force", c.force}});
    ASSERT_TRUE(a.ok) << c.name << ": " << a.body;
    // Key order is part of the answer.
    auto got = ipc::ordered_json::parse(a.body);
    // Parsed as ordered_json, the object keeps the order its keys had in the body, so walking it
    // recovers the serialized order.
    std::vector<std::string> keys;
    for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
    // Only text answers get the order and mtime checks. Binary answers are compared whole against
    // an expected value without mtime, so they must carry no mtime key at all.
    if (c.expected["kind"] == "text") {
      EXPECT_EQ(keys, (std::vector<std::string>{"kind", "content", "size", "mtime"})) << c.name;
      struct stat st;
      ::stat(p.c_str(), &st);
      EXPECT_EQ(got["mtime"], mtime_ms(st));
      got.erase("mtime");
    }
    // A round trip into plain json makes this comparison ignore key order, which was already
    // checked above.
    EXPECT_EQ(json::parse(got.dump()), c.expected) << c.name;
  }
}

// At the limits, without sending ten megabytes through JSON text.
TEST(ReadFile, Limits) {
  test::TempDir dir;
  // Exactly kReadLimit bytes still reads as text; one byte more is the first size that is refused.
  const auto exact = dir.write("exact.txt", std::string(kReadLimit, 'x'));
  const auto over = dir.write("over.txt", std::string(kReadLimit + 1, 'x'));
  auto r = read_file(exact, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["kind"], "text");
  EXPECT_EQ((*r)["content"].get_ref<const std::string&>().size(), kReadLimit);
  r = read_file(over, false);
  ASSERT_TRUE(r.ok());
  // Over the limit without force, the answer has no content, only the size and the limit.
  // Comparing as ordered_json also checks the key order kind, size, limit.
  EXPECT_EQ(*r, (ipc::ordered_json{{"kind", "toolarge"}, {"size", kReadLimit + 1}, {"limit", kReadLimit}}));
  // Force lifts the ordinary limit, so the same file now reads as text with its full size.
  r = read_file(over, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["kind"], "text");
  EXPECT_EQ((*r)["size"], kReadLimit + 1);
  // Past kForcedReadLimit even a forced read is refused, and the reported limit is then the forced
  // one.
  const auto big = dir.write("big.txt", std::string(kForcedReadLimit + 1, 'x'));
  r = read_file(big, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["limit"], kForcedReadLimit);
}

TEST(ReadFile, ErrorsAndFilesWithoutEnd) {
  test::FsApp app;
  test::TempDir dir;
  // Error texts follow the form "<system message> (os error <errno>)": ENOENT is 2 and EISDIR is
  // 21.
  EXPECT_EQ(app.error("fs_read_file", {{"path", (dir / "none").string()}}), "No such file or directory (os error 2)");
  EXPECT_EQ(app.error("fs_read_file", {{"path", dir.path().string()}}), "Is a directory (os error 21)");
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Would block forever in open or read; refused at once instead.
  EXPECT_EQ(app.error("fs_read_file", {{"path", fifo.string()}}), "not a regular file: " + fifo.string());
  // Force does not lift the regular-file check: a character device is refused like the FIFO above.
  EXPECT_EQ(app.error("fs_read_file", {{"path", "/dev/zero"}, {"force", true}}), "not a regular file: /dev/zero");
  // A /proc file reports size 0 yet has content: read to its end, within the limit.
  auto v = app.value("fs_read_file", {{"path", "/proc/self/status"}});
  EXPECT_EQ(v["kind"], "text");
  // "Name:" is a line the kernel always writes into /proc/self/status, so finding it proves the
  // content was read even though stat reported size 0.
  EXPECT_NE(v["content"].get<std::string>().find("Name:"), std::string::npos);
  // An absent required key is refused by argument parsing before the command runs.
  EXPECT_EQ(app.error("fs_read_file", {}), "invalid args `path` for command `fs_read_file`: command fs_read_file missing required key path");
}

// A read asked for the canonical form reads only a path that is its own canonical form, and names
// the canonical form of any other path without reading it.
TEST(ReadFile, CanonicalOnly) {
  test::FsApp app;
  test::TempDir dir;
  // The temporary folder may itself lie under a symlink. Canonicalizing it first makes `real` its
  // own canonical form; otherwise even the first case would answer kind "canonical".
  const stdfs::path root = stdfs::canonical(dir.path());
  dir.write("real/a.txt", "text");
  stdfs::create_directory_symlink(root / "real", root / "link");
  const std::string real = (root / "real" / "a.txt").string();
  struct Case {
    std::string path;
    json expected;
  };
  // Only the first path is read. The other three name `real` instead: through the directory link,
  // through ".", and through "link/..". The last resolves the link to real before applying "..",
  // giving root/real/a.txt again.
  const std::vector<Case> cases = {
      {real, {{"kind", "text"}, {"content", "text"}}},
      {(root / "link" / "a.txt").string(), {{"kind", "canonical"}, {"path", real}}},
      {(root / "real" / "." / "a.txt").string(), {{"kind", "canonical"}, {"path", real}}},
      {(root / "link" / ".." / "real" / "a.txt").string(), {{"kind", "canonical"}, {"path", real}}},
  };
  for (const auto& c : cases) {
    auto v = app.value("fs_read_file", {{"path", c.path}, {"canonical", true}});
    // Size and mtime vary between runs and are dropped before the comparison. Canonical answers
    // have no such keys, and erasing a missing key does nothing.
    v.erase("size");
    v.erase("mtime");
    EXPECT_EQ(v, c.expected) << c.path;
  }
  // A path that cannot be resolved fails with ENOENT instead of naming a canonical form.
  EXPECT_EQ(app.error("fs_read_file", {{"path", (root / "link" / "none").string()}, {"canonical", true}}),
            "No such file or directory (os error 2)");
}

// The answer of a write is the file's new modification time in milliseconds. The kept mode and the
// absence of leftover names in the folder show that the file is replaced through a temporary file.
// Each successful write is announced as an "fs:file-written" event.
TEST(WriteFile, ReplacesAndAnnounces) {
  test::FsApp app;
  test::TempDir dir;
  const auto p = dir.write("a.txt", "old");
  // 0640 differs from what a newly created file would get, so keeping it proves the original mode
  // is copied over.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  auto mtime = app.value("fs_write_file", {{"path", p.string()}, {"content", "new\r\n\xC3\xA9"}, {"source", "editor"}});
  EXPECT_EQ(test::slurp(p), "new\r\n\xC3\xA9");
  EXPECT_EQ(mode_of(p) & 07777, 0640u) << "the original mode is kept";
  struct stat st;
  ::stat(p.c_str(), &st);
  EXPECT_EQ(mtime, mtime_ms(st));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.txt"}) << "no temporary file is left";

  // A new file, with no source; then null as source.
  const auto fresh = dir / "fresh.txt";
  app.value("fs_write_file", {{"path", fresh.string()}, {"content", ""}});
  // A new file gets 0666 masked by the umask; with umask 022 that is 0644. umask can only be read
  // by setting it, so the lambda sets 0 and immediately restores the old value.
  EXPECT_EQ(mode_of(fresh) & 0777, 0666u & ~[] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }());
  // A null source behaves like an absent one: the payload at events[2] carries only the path.
  app.value("fs_write_file", {{"path", fresh.string()}, {"content", "x"}, {"source", nullptr}});
  const auto events = app.events->events();
  // Three events for three successful writes; the payload has a source key only when a source
  // string was given.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "fs:file-written");
  EXPECT_EQ(events[0].payload, (json{{"path", p.string()}, {"source", "editor"}}));
  EXPECT_EQ(events[1].payload, (json{{"path", fresh.string()}}));
  EXPECT_EQ(events[2].payload, (json{{"path", fresh.string()}}));
}

TEST(WriteFile, ASaveThroughALinkWritesItsTargetAndKeepsTheLink) {
  test::FsApp app;
  test::TempDir space, outside;
  const auto dotfile = outside.write("bashrc", "old\n");
  const auto in_space = space.write("notes.txt", "old\n");
  const auto to_outside = space / ".bashrc";
  const auto to_inside = space / "notes-link.txt";
  stdfs::create_symlink(dotfile, to_outside);
  stdfs::create_symlink(in_space, to_inside);
  // The space folder becomes a workspace root: in_space lies inside it, and dotfile lies in the
  // other temporary folder, outside it.
  app.app.state<workspace::WorkspaceRegistry>()->insert_root(stdfs::canonical(space.path()));
  // symlink_status does not follow the link, so this tells whether the link itself still exists.
  const auto is_link = [](const stdfs::path& p) { return stdfs::is_symlink(stdfs::symlink_status(p)); };

  // The editor's save: the file the person opened, wherever the link points.
  app.value("fs_write_file", {{"path", to_outside.string()}, {"content", "edited\n"}, {"source", "editor"}});
  EXPECT_TRUE(is_link(to_outside));
  EXPECT_EQ(test::slurp(dotfile), "edited\n");
  // Another writer follows a link only to a file inside the workspace.
  app.value("fs_write_file", {{"path", to_inside.string()}, {"content", "tool\n"}});
  EXPECT_TRUE(is_link(to_inside));
  EXPECT_EQ(test::slurp(in_space), "tool\n");
  // Without the editor source, a link to a target outside the workspace is replaced by a regular
  // file. The outside target keeps the "edited\n" from the editor's save.
  app.value("fs_write_file", {{"path", to_outside.string()}, {"content", "tool\n"}});
  EXPECT_FALSE(is_link(to_outside));
  EXPECT_EQ(test::slurp(dotfile), "edited\n");
  // No temporary file is left in the target's folder either.
  EXPECT_EQ(names_in(outside.path()), (std::vector<std::string>{"bashrc"})) << "no temporary file is left";
}

TEST(WriteFile, LinksFailuresAndWslPaths) {
  test::FsApp app;
  test::TempDir dir;
  // A writer other than the editor, the link's target outside the workspace: the link itself
  // becomes a regular file and what it pointed to stays.
  const auto target = dir.write("target.txt", "keep");
  // This app has no workspace root registered, so the link's target counts as outside.
  const auto link = dir / "link.txt";
  stdfs::create_symlink(target, link);
  app.value("fs_write_file", {{"path", link.string()}, {"content", "mine"}});
  EXPECT_TRUE(S_ISREG(mode_of(link)));
  EXPECT_EQ(test::slurp(link), "mine");
  EXPECT_EQ(test::slurp(target), "keep");

  const auto missing = dir / "no/such";
  // When the parent folder is missing, the error names that parent folder, not the file.
  EXPECT_EQ(app.error("fs_write_file", {{"path", (missing / "f.txt").string()}, {"content", "x"}}),
            "No such file or directory (os error 2) at path " + missing.string());
  // Both the empty path and "/" have no parent in which to place a temporary file.
  EXPECT_EQ(app.error("fs_write_file", {{"path", ""}, {"content", "x"}}), "path has no parent");
  EXPECT_EQ(app.error("fs_write_file", {{"path", "/"}, {"content", "x"}}), "path has no parent");
  // Onto a folder: the move fails and nothing is left behind.
  dir.mkdir("sub/inner");
  // sub still contains inner, so the final move onto it fails with EISDIR. The folder listing
  // below shows that sub survives and no temporary file remains.
  EXPECT_EQ(app.error("fs_write_file", {{"path", (dir / "sub").string()}, {"content", "x"}}),
            "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.txt", "sub", "target.txt"}));
  // Only the link write above succeeded, so one event is recorded.
  EXPECT_EQ(app.events->events().size(), 1u) << "failures announce nothing";

  // A WSL workspace writes into the distribution's share; the event carries the caller's text.
  test::ScopedEnv root("VORN_WSL_ROOT", (dir / "wsl").string());
  // With VORN_WSL_ROOT set, "/home/ana/x.txt" in distribution Ubuntu lands at
  // <root>/Ubuntu/home/ana/x.txt. ScopedEnv restores the variable at the end of the scope.
  dir.mkdir("wsl/Ubuntu/home/ana");
  app.value("fs_write_file", {{"path", "/home/ana/x.txt"}, {"content", "hi"}, {"workspace", {{"kind", "wsl"}, {"distro", "Ubuntu"}}}});
  EXPECT_EQ(test::slurp(dir / "wsl/Ubuntu/home/ana/x.txt"), "hi");
  EXPECT_EQ(app.events->events().back().payload, (json{{"path", "/home/ana/x.txt"}}));
}

TEST(StatAndCanonicalize, Answers) {
  test::FsApp app;
  test::TempDir dir;
  const auto f = dir.write("d/f.txt", "12345");
  stdfs::create_directory_symlink(dir / "d", dir / "ld");
  stdfs::create_symlink(dir / "gone", dir / "dangling");
  struct stat st;
  ::stat((dir / "d").c_str(), &st);
  // For a link, size and mtime come from its target (the stat of d taken above), while kind
  // reports the link itself.
  auto v = app.value("fs_stat", {{"path", (dir / "ld").string()}});
  EXPECT_EQ(v, (json{{"size", st.st_size}, {"mtime", mtime_ms(st)}, {"kind", "symlink"}})) << "the link's target's size and time";
  EXPECT_EQ(app.value("fs_stat", {{"path", (dir / "d").string()}})["kind"], "dir");
  EXPECT_EQ(app.value("fs_stat", {{"path", f.string()}})["size"], 5);
  EXPECT_EQ(app.value("fs_stat", {{"path", f.string()}})["kind"], "file");
  // A dangling link fails, because its target cannot be stat'ed.
  EXPECT_EQ(app.error("fs_stat", {{"path", (dir / "dangling").string()}}), "No such file or directory (os error 2)");
  auto a = app.call("fs_stat", {{"path", f.string()}});
  // The body must start with the size key; a parsed comparison would not see key order.
  EXPECT_EQ(a.body.substr(0, 8), "{\"size\":") << "key order size, mtime, kind";

  // ld resolves to d, ".." then leads back to the temporary folder, and ld resolves to d again,
  // giving d/f.txt.
  EXPECT_EQ(app.value("fs_canonicalize", {{"path", (dir / "ld/../ld/f.txt").string()}}), f.string());
  EXPECT_EQ(app.error("fs_canonicalize", {{"path", (dir / "nope").string()}}), "No such file or directory (os error 2)");
  test::ScopedEnv root("VORN_WSL_ROOT", (dir / "wsl").string());
  dir.mkdir("wsl/Ubuntu/home/ana");
  // In a WSL workspace the answer is a share path under //wsl.localhost/<distro>, with the
  // trailing slash dropped.
  EXPECT_EQ(app.value("fs_canonicalize", {{"path", "/home/ana/"}, {"workspace", {{"kind", "wsl"}, {"distro", "Ubuntu"}}}}),
            "//wsl.localhost/Ubuntu/home/ana");
}

// --- Children: an unprivileged user, a reader during writes, a writer killed mid-write. ---

TEST(FileChild, AsNobody) {
  // Runs only when started with VORN_TEST_CHILD set, under the user chosen by run_test_as_nobody.
  if (!test::is_test_child()) GTEST_SKIP() << "runs in a child";
  const stdfs::path dir = ::getenv("VORN_FS_DIR");
  test::FsApp app;
  // ro.txt is mode 0444, and the write is refused on the file's own permission rather than
  // replacing it through its folder.
  EXPECT_EQ(app.error("fs_write_file", {{"path", (dir / "ro.txt").string()}, {"content", "new"}}),
            "Permission denied (os error 13)");
  // secret.txt is 0600 and belongs to the parent test's user, so the child cannot read it.
  EXPECT_EQ(app.error("fs_read_file", {{"path", (dir / "secret.txt").string()}}), "Permission denied (os error 13)");
  // The child cannot create a temporary file in locked, which is 0755 and owned by the parent's
  // user; the error names that folder.
  EXPECT_EQ(app.error("fs_write_file", {{"path", (dir / "locked/f.txt").string()}, {"content", "x"}}),
            "Permission denied (os error 13) at path " + (dir / "locked").string());
}

// Prepares files with specific owners and modes, then runs FileChild.AsNobody in a child that has
// dropped privileges. Afterwards it checks that nothing changed.
TEST(WriteFile, PermissionCasesAsAnUnprivilegedUser) {
  test::TempDir tmp;
  const auto dir = tmp.mkdir("w");
  ::chmod(tmp.path().c_str(), 0755);
  ::chown(dir.c_str(), 65534, 65534);
  const auto ro = tmp.write("w/ro.txt", "old");
  ::chown(ro.c_str(), 65534, 65534);
  ::chmod(ro.c_str(), 0444);
  const auto secret = tmp.write("w/secret.txt", "s");
  ::chmod(secret.c_str(), 0600);
  tmp.mkdir("w/locked");
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(test::run_test_as_nobody("FileChild.AsNobody", {{"VORN_FS_DIR", dir.string()}}), 0);
  EXPECT_EQ(test::slurp(ro), "old");
  // The refused writes created and removed nothing in w.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"locked", "ro.txt", "secret.txt"}));
}

// Reads the file again and again until told to stop; every read must be one whole version.
TEST(FileChild, Reader) {
  if (!test::is_test_child()) GTEST_SKIP() << "runs in a child";
  const stdfs::path file = ::getenv("VORN_FS_FILE");
  const stdfs::path stop = file.string() + ".stop";
  // Every version written has exactly this length, and each consists of one repeated character.
  const size_t size = std::stoul(::getenv("VORN_FS_SIZE"));
  long reads = 0, mixed = 0;
  while (!stdfs::exists(stop)) {
    const std::string s = test::slurp(file);
    // The writer starts once the first read is done.
    if (++reads == 1) std::ofstream(file.string() + ".reading") << "";
    // A read counts as mixed if its length is wrong or it contains two different characters, which
    // would mean parts of two versions.
    if (s.size() != size || s.find_first_not_of(s[0]) != std::string::npos) ++mixed;
  }
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 0);
}

TEST(WriteFile, ReaderSeesOnlyWholeVersions) {
  test::FsApp app;
  test::TempDir dir;
  // Each version is 1 MiB, large enough that writing it is not instantaneous.
  const size_t size = 1 << 20;
  const auto file = dir.write("big.txt", std::string(size, 'a'));
  proc::Spec spec;
  // The child is this same test binary, filtered to run FileChild.Reader only.
  spec.program = stdfs::read_symlink("/proc/self/exe").string();
  spec.args = {"--gtest_filter=FileChild.Reader"};
  spec.env = {{"VORN_TEST_CHILD", "1"}, {"VORN_FS_FILE", file.string()}, {"VORN_FS_SIZE", std::to_string(size)}};
  // stdin is null and stdout and stderr are inherited, so the child's failure messages appear in
  // this test's output.
  auto child = proc::Child::spawn(spec, {proc::Io::Null, proc::Io::Inherit, proc::Io::Inherit, std::nullopt});
  ASSERT_TRUE(child.ok()) << child.error();
  // A loaded machine may start the reader after all the writes: they begin once it reads.
  const auto reading = stdfs::path(file.string() + ".reading");
  // Waits up to 6000 × 10 ms, that is 60 s, for the reader's marker.
  for (int i = 0; i < 6000 && !stdfs::exists(reading); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!stdfs::exists(reading)) {
    // The stop file lets the child exit before the failure is reported, so no reader is left
    // running.
    dir.write("big.txt.stop", "");
    child->wait();
    FAIL() << "the reader never read";
  }
  // Sixty writes alternate 'b' (even i) and 'a' (odd i), so every write changes the whole content.
  for (int i = 0; i < 60; ++i)
    app.value("fs_write_file", {{"path", file.string()}, {"content", std::string(size, i % 2 ? 'a' : 'b')}});
  dir.write("big.txt.stop", "");
  // The child exits with 0 only if it saw no mixed read and read at least once.
  EXPECT_EQ(child->wait().as_code(), 0);
}

// Writes large versions in a loop until killed.
TEST(FileChild, Writer) {
  if (!test::is_test_child()) GTEST_SKIP() << "runs in a child";
  const stdfs::path file = ::getenv("VORN_FS_FILE");
  // 8 << 20 is 8 MiB, so a kill is likely to land in the middle of a write.
  const std::string content(8 << 20, 'n');
  test::FsApp app;
  for (int i = 0;; ++i) {
    app.value("fs_write_file", {{"path", file.string()}, {"content", content}});
    // The ".wrote" marker appears once the first full version has landed.
    if (i == 0) std::ofstream(file.string() + ".wrote") << "1";
  }
}

// Four rounds kill a writer child at different moments. After each kill, the file must hold either
// the old text or one complete new version, and no temporary file may remain.
TEST(WriteFile, KilledWriterLeavesTheOldFileAndNoTemporary) {
  test::TempDir dir;
  const auto file = dir.write("f.txt", "old version");
  for (int round = 0; round < 4; ++round) {
    std::error_code ec;
    // Clears the previous round's marker so that the wait below sees only this round's child.
    stdfs::remove(file.string() + ".wrote", ec);
    proc::Spec spec;
    spec.program = stdfs::read_symlink("/proc/self/exe").string();
    spec.args = {"--gtest_filter=FileChild.Writer"};
    spec.env = {{"VORN_TEST_CHILD", "1"}, {"VORN_FS_FILE", file.string()}};
    auto child = proc::Child::spawn(spec, {proc::Io::Null, proc::Io::Null, proc::Io::Null, std::nullopt});
    ASSERT_TRUE(child.ok()) << child.error();
    // Odd rounds wait for the first complete write, or for the child to end; even rounds may kill
    // the child before any write lands.
    if (round % 2) {
      // Once a version landed, the kill falls in the middle of a later one.
      while (!stdfs::exists(file.string() + ".wrote") && !child->try_wait()) std::this_thread::yield();
    }
    // The delays are 5, 12, 19 and 26 ms for rounds 0 to 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    // Kills the whole process group, with no chance for cleanup code to run.
    child->kill_group(SIGKILL);
    child->wait();
    const std::string s = test::slurp(file);
    EXPECT_TRUE(s == "old version" || s == std::string(8 << 20, 'n')) << "round " << round << ": " << s.size() << " bytes";
    // rfind(".tmp", 0) == 0 means the name starts with ".tmp"; no entry may start that way.
    for (const auto& n : names_in(dir.path())) EXPECT_NE(n.rfind(".tmp", 0), 0u) << n;
  }
}

}  // namespace
}  // namespace vorn::modules::fs
