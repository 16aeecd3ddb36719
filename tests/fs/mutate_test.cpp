// Creating, deleting, renaming and copying through the dispatcher; how each names a path's last entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "fs_fixture.hpp"
#include "modules/fs/fd.hpp"
#include "modules/fs/mutate.hpp"

namespace vorn::modules::fs {
namespace {

namespace stdfs = std::filesystem;
using ipc::json;

// lstat reads the entry itself, so a dangling symlink counts as present and a link is never
// followed at the last step. Any lstat failure, a missing parent included, reads as absent.
bool present(const stdfs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Both create commands return null on success and never replace an entry that is already there.
// fs_create_dir builds every missing parent, so only "a" exists before the call and a/b/c is made
// whole. fs_create_file makes no parents. A path that already exists gets the command's own
// "already exists" message with the full path, while system failures come back as the OS text with
// its errno.
TEST(CreateDirAndFile, NeverOverwriteOrFollowLinks) {
  test::FsApp app;
  test::TempDir dir;
  dir.mkdir("a");
  EXPECT_EQ(app.value("fs_create_dir", {{"path", (dir / "a/b/c").string()}}), nullptr);
  EXPECT_TRUE(stdfs::is_directory(dir / "a/b/c"));
  EXPECT_EQ(app.error("fs_create_dir", {{"path", (dir / "a/b").string()}}), "already exists: " + (dir / "a/b").string());

  EXPECT_EQ(app.value("fs_create_file", {{"path", (dir / "a/f.txt").string()}}), nullptr);
  // A new file is created empty, with size 0.
  EXPECT_EQ(stdfs::file_size(dir / "a/f.txt"), 0u);
  EXPECT_EQ(app.error("fs_create_file", {{"path", (dir / "a/f.txt").string()}}),
            "already exists: " + (dir / "a/f.txt").string());
  // The parent folder is missing, so this call fails with errno 2, and the next check shows
  // fs_create_file made no parent on the way.
  EXPECT_EQ(app.error("fs_create_file", {{"path", (dir / "missing/f.txt").string()}}),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(present(dir / "missing"));

  // A dangling link passes the existence check; creation still refuses to go through it.
  stdfs::create_symlink(dir / "elsewhere", dir / "dangling");
  EXPECT_EQ(app.error("fs_create_dir", {{"path", (dir / "dangling").string()}}), "File exists (os error 17)");
  EXPECT_EQ(app.error("fs_create_file", {{"path", (dir / "dangling").string()}}), "File exists (os error 17)");
  EXPECT_FALSE(present(dir / "elsewhere"));
}

// fs_delete removes a single link, a whole tree or a read-only file and returns null. Links met
// inside a tree are removed as entries, and outside/keep.txt must survive all of it.
TEST(Delete, FilesTreesAndLinks) {
  test::FsApp app;
  test::TempDir dir;
  const auto outside = dir.write("outside/keep.txt", "keep");
  dir.write("tree/a/b/c.txt", "x");
  dir.write("tree/a/d.txt", "x");
  // Mode 0444 makes the file read-only for everyone. Removing it still has to succeed, because
  // unlinking depends on the parent folder's permissions, not on the file's.
  const auto ro = dir.write("tree/ro.txt", "x");
  ::chmod(ro.c_str(), 0444);
  stdfs::create_directory_symlink(dir / "outside", dir / "tree/a/to-outside");
  stdfs::create_symlink(dir / "gone", dir / "tree/dangling");
  // This is a folder link named directly as the path, so only the link may go, not the outside
  // folder it points to.
  stdfs::create_directory_symlink(dir / "outside", dir / "link-to-outside");

  EXPECT_EQ(app.value("fs_delete", {{"path", (dir / "link-to-outside").string()}}), nullptr);
  EXPECT_FALSE(present(dir / "link-to-outside"));
  EXPECT_EQ(app.value("fs_delete", {{"path", (dir / "tree").string()}}), nullptr);
  EXPECT_FALSE(present(dir / "tree"));
  EXPECT_EQ(test::slurp(outside), "keep") << "links inside the tree are removed, never followed";

  const auto ro2 = dir.write("ro2.txt", "x");
  ::chmod(ro2.c_str(), 0444);
  EXPECT_EQ(app.value("fs_delete", {{"path", ro2.string()}}), nullptr);
  // A missing path is an error carrying errno 2, not a quiet success.
  EXPECT_EQ(app.error("fs_delete", {{"path", (dir / "none").string()}}), "No such file or directory (os error 2)");
}

// "link/", "link//" and "link/." name the link, as "link" does: the system would resolve them to the
// folder it points to, and the commands act on the entry itself.
TEST(FinalEntry, LinkSpellingsNeverReachTheTarget) {
  // Each tail is run in a fresh app and temp dir, so the names "del", "ren", "wr" and "dangling"
  // can be reused on every pass.
  for (const char* tail : {"/", "//", "/.", "/./"}) {
    SCOPED_TRACE(tail);
    test::FsApp app;
    test::TempDir dir;
    const auto target = dir.mkdir("target");
    const auto keep = dir.write("target/keep.txt", "keep");
    // link_at makes a new link to target and returns its path with the current tail added. For
    // example, ".../del" with "/." gives ".../del/.".
    auto link_at = [&](const std::string& name) {
      stdfs::create_directory_symlink(target, dir / name);
      return (dir / name).string() + tail;
    };
    // Checking both the file's content and an entry count of exactly 1 catches a deletion inside
    // target as well as a stray new entry in it.
    auto target_untouched = [&] {
      EXPECT_EQ(test::slurp(keep), "keep");
      EXPECT_EQ(std::distance(stdfs::directory_iterator(target), stdfs::directory_iterator()), 1);
    };

    EXPECT_EQ(app.value("fs_delete", {{"path", link_at("del")}}), nullptr);
    EXPECT_FALSE(present(dir / "del"));
    target_untouched();

    EXPECT_EQ(app.value("fs_rename", {{"from", link_at("ren")}, {"to", (dir / "moved").string() + tail}}),
              nullptr);
    EXPECT_FALSE(present(dir / "ren"));
    EXPECT_EQ(stdfs::read_symlink(dir / "moved"), target);
    target_untouched();

    // Written files replace the link, as they do when it is named plainly.
    EXPECT_TRUE(app.call("fs_write_file", {{"path", link_at("wr")}, {"content", "new"}}).ok);
    EXPECT_FALSE(stdfs::is_symlink(dir / "wr"));
    EXPECT_EQ(test::slurp(dir / "wr"), "new");
    target_untouched();

    // A dangling link is an entry that is already there; nothing is made where it points.
    stdfs::create_symlink(dir / "nowhere", dir / "dangling");
    // The same tail spellings are used here, so each create must stop at the dangling link's own
    // name rather than resolve it to "nowhere".
    const std::string dangling = (dir / "dangling").string() + tail;
    EXPECT_EQ(app.error("fs_create_file", {{"path", dangling}}), "File exists (os error 17)");
    EXPECT_EQ(app.error("fs_create_dir", {{"path", dangling}}), "File exists (os error 17)");
    EXPECT_FALSE(present(dir / "nowhere"));
  }
}

// A path that ends in ".." or "." names a folder only through another entry: nothing is removed.
TEST(FinalEntry, DeleteOfADotPathRemovesNothing) {
  test::FsApp app;
  test::TempDir dir;
  dir.write("d/file.txt", "x");
  dir.mkdir("d/sub");
  // "d/sub/.." would resolve to d itself. The command refuses with EINVAL (22) instead of deleting
  // d.
  EXPECT_EQ(app.error("fs_delete", {{"path", (dir / "d/sub/..").string()}}), "Invalid argument (os error 22)");
  test::ScopedCwd cwd(dir / "d");
  EXPECT_EQ(app.error("fs_delete", {{"path", "."}}), "Invalid argument (os error 22)");
  EXPECT_TRUE(present(dir / "d/file.txt"));
  EXPECT_TRUE(present(dir / "d/sub"));
}

// The system reads a path only up to a NUL byte: a path holding one would act on another file.
TEST(PathsWithNul, AreRefusedBeforeAnythingIsTouched) {
  test::FsApp app;
  test::TempDir dir;
  const auto over = dir.write("d/over.txt", "old");
  // The explicit length keeps all five bytes. cut is over.txt's path followed by a NUL and ".bak",
  // which a C call would read only as far as over.txt.
  const std::string cut = over.string() + std::string("\0.bak", 5);
  const auto dest = dir.mkdir("dest");
  // Each case pairs a command and its arguments with the key the error must name. fs_rename
  // appears twice to cover both "from" and "to", and fs_copy carries the bad path as an element of
  // the "sources" array.
  struct Case {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"fs_write_file", {{"path", cut}, {"content", "new"}}, "path"},
      {"fs_delete", {{"path", cut}}, "path"},
      {"fs_read_file", {{"path", cut}}, "path"},
      {"fs_stat", {{"path", cut}}, "path"},
      {"fs_create_file", {{"path", cut}}, "path"},
      {"fs_rename", {{"from", cut}, {"to", (dir / "moved.txt").string()}}, "from"},
      {"fs_rename", {{"from", (dir / "d").string()}, {"to", (dir / "x").string() + std::string("\0", 1)}}, "to"},
      {"fs_copy", {{"sources", {cut}}, {"destDir", dest.string()}}, "sources"},
      {"fs_read_dir", {{"path", (dir / "d").string() + std::string("\0x", 2)}, {"showHidden", true}}, "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The expected text is built from the case, for example "invalid args `path` for command
    // `fs_delete`: the text contains a NUL byte".
    EXPECT_EQ(app.error(c.command, c.args), std::string("invalid args `") + c.key + "` for command `" + c.command +
                                                "`: the text contains a NUL byte");
  }
  // After all the refusals, the old content, the absent rename targets, the empty dest and an
  // empty event list together show the check ran before any file-system work.
  EXPECT_EQ(test::slurp(over), "old");
  EXPECT_FALSE(present(dir / "moved.txt"));
  EXPECT_FALSE(present(dir / "x"));
  EXPECT_TRUE(stdfs::is_empty(dest));
  EXPECT_TRUE(app.events->events().empty());
}

// fs_rename reports a missing source as "not found" and an existing target as "already exists",
// both with the full path. It can move and rename in one step, and it refuses to move a folder
// into its own child with EINVAL.
TEST(Rename, ChecksAndNoReplace) {
  test::FsApp app;
  test::TempDir dir;
  const auto a = dir.write("a.txt", "a");
  dir.write("b.txt", "b");
  dir.mkdir("sub");
  EXPECT_EQ(app.error("fs_rename", {{"from", (dir / "none").string()}, {"to", (dir / "b.txt").string()}}),
            "not found: " + (dir / "none").string());
  EXPECT_EQ(app.error("fs_rename", {{"from", a.string()}, {"to", (dir / "b.txt").string()}}),
            "already exists: " + (dir / "b.txt").string());
  // Moving into sub under a new name carries the content, so a.txt becomes sub/A.txt with "a" in
  // it.
  EXPECT_EQ(app.value("fs_rename", {{"from", a.string()}, {"to", (dir / "sub/A.txt").string()}}), nullptr);
  EXPECT_EQ(test::slurp(dir / "sub/A.txt"), "a");
  // A dangling link at the target is kept rather than silently replaced.
  stdfs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(app.error("fs_rename", {{"from", (dir / "b.txt").string()}, {"to", (dir / "dangling").string()}}),
            "File exists (os error 17)");
  EXPECT_TRUE(stdfs::is_symlink(dir / "dangling"));
  EXPECT_EQ(app.error("fs_rename", {{"from", (dir / "sub").string()}, {"to", (dir / "sub/inside").string()}}),
            "Invalid argument (os error 22)");

  // ScopedEnv sets VORN_WSL_ROOT for the rest of the test. With a wsl workspace, "/home/x.txt"
  // maps under wsl/Ubuntu, and the backslash spelling of the destination lands as
  // wsl/Ubuntu/home/y.txt.
  test::ScopedEnv root("VORN_WSL_ROOT", (dir / "wsl").string());
  dir.write("wsl/Ubuntu/home/x.txt", "w");
  const json ws = {{"kind", "wsl"}, {"distro", "Ubuntu"}};
  EXPECT_EQ(app.value("fs_rename", {{"from", "/home/x.txt"}, {"to", "\\home\\y.txt"}, {"workspace", ws}}), nullptr);
  EXPECT_EQ(test::slurp(dir / "wsl/Ubuntu/home/y.txt"), "w");
}

// source_name gives the last entry of a source path, dropping a trailing "/" or "/.". For example,
// "a/b/." gives "b". A path with no real last name, such as "/", "", "a/..", "." or "./", gives
// nullopt.
TEST(Copy, SourceNames) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"/a/b.txt", "b.txt"}, {"a/b/", "b"}, {"a/b/.", "b"}, {"b", "b"},     {"/", std::nullopt},
               {"", std::nullopt},    {"a/..", std::nullopt},         {".", std::nullopt}, {"./", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(source_name(c.in), c.out) << c.in;
}

// An empty sources array is a successful copy that does nothing. Sources are copied in order, the
// first collision stops the run, and the copies already made stay. A copied file keeps its
// source's permission bits and modification time.
TEST(Copy, FilesFoldersAndLinks) {
  test::FsApp app;
  test::TempDir dir;
  const auto dest = dir.mkdir("dest");
  const auto x = dir.write("x/a.txt", "from x");
  dir.write("y/a.txt", "from y");
  ::chmod(x.c_str(), 0604);
  EXPECT_EQ(app.value("fs_copy", {{"sources", json::array()}, {"destDir", dest.string()}}), nullptr);
  // Both sources are named a.txt. x's copy is made first, and y's copy then collides at
  // dest/a.txt.
  EXPECT_EQ(app.error("fs_copy", {{"sources", {x.string(), (dir / "y/a.txt").string()}}, {"destDir", dest.string()}}),
            "already exists: " + (dest / "a.txt").string());
  EXPECT_EQ(test::slurp(dest / "a.txt"), "from x") << "the sources before the failing one stay copied";
  struct stat sx, sc;
  ::stat(x.c_str(), &sx);
  ::stat((dest / "a.txt").c_str(), &sc);
  EXPECT_EQ(sc.st_mode & 07777, 0604u);
  // Only whole seconds of the modification time are compared.
  EXPECT_EQ(sc.st_mtim.tv_sec, sx.st_mtim.tv_sec);
  // Sources with no last name are refused with "invalid source" and the path exactly as given.
  EXPECT_EQ(app.error("fs_copy", {{"sources", {"/"}}, {"destDir", dest.string()}}), "invalid source: /");
  EXPECT_EQ(app.error("fs_copy", {{"sources", {"x/.."}}, {"destDir", dest.string()}}), "invalid source: x/..");

  // A tree with links inside: to a file (copied as the file), to an ancestor and dangling (both as links).
  const auto src = dir.mkdir("src");
  dir.write("src/sub/deep.txt", "deep");
  stdfs::create_symlink(x, src / "file-link");
  stdfs::create_directory_symlink(src, src / "sub/up");
  stdfs::create_symlink(dir / "gone", src / "dangling");
  // src-link is a link to src. Given as a top-level source it is followed, and the copy takes the
  // link's name, so the result is dest/src-link, not dest/src.
  stdfs::create_directory_symlink(src, dir / "src-link");
  EXPECT_EQ(app.value("fs_copy", {{"sources", {(dir / "src-link").string()}}, {"destDir", dest.string()}}), nullptr);
  const auto c = dest / "src-link";
  EXPECT_TRUE(stdfs::is_directory(c) && !stdfs::is_symlink(c)) << "a linked folder given as source is copied";
  EXPECT_EQ(test::slurp(c / "sub/deep.txt"), "deep");
  EXPECT_FALSE(stdfs::is_symlink(c / "file-link"));
  EXPECT_EQ(test::slurp(c / "file-link"), "from x");
  // The copied link keeps the absolute path of the original src as its target. The copy therefore
  // points back at the source tree instead of into itself, and the walk does not descend into it.
  EXPECT_EQ(stdfs::read_symlink(c / "sub/up"), src);
  EXPECT_EQ(stdfs::read_symlink(c / "dangling"), dir / "gone");
}

// The copy refuses a folder into itself or its own child, FIFOs and devices whether named directly
// or met inside a tree, and a dangling link at the name it would create.
TEST(Copy, RefusalsThatWouldNeverEnd) {
  test::FsApp app;
  test::TempDir dir;
  const auto src = dir.mkdir("src");
  dir.write("src/a.txt", "a");
  const auto inner = dir.mkdir("src/inner");
  EXPECT_EQ(app.error("fs_copy", {{"sources", {src.string()}}, {"destDir", inner.string()}}),
            "cannot copy a folder into itself: " + (inner / "src").string());
  EXPECT_FALSE(present(inner / "src"));
  // A destDir equal to the source also counts as "into itself", with src/src as the path that
  // would have been made.
  EXPECT_EQ(app.error("fs_copy", {{"sources", {src.string()}}, {"destDir", src.string()}}),
            "cannot copy a folder into itself: " + (src / "src").string());

  // FIFOs and devices have no end to copy.
  const auto fifo = dir / "fifo";
  // mkfifo returns 0 on success. The ASSERT ends the test if FIFOs cannot be made on this file
  // system.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto dest = dir.mkdir("dest");
  EXPECT_EQ(app.error("fs_copy", {{"sources", {fifo.string()}}, {"destDir", dest.string()}}),
            "not a regular file, folder or link: " + fifo.string());
  // /dev/null is a character device and gets the same message as the FIFO.
  EXPECT_EQ(app.error("fs_copy", {{"sources", {"/dev/null"}}, {"destDir", dest.string()}}),
            "not a regular file, folder or link: /dev/null");
  const auto withfifo = dir.mkdir("withfifo");
  ASSERT_EQ(::mkfifo((withfifo / "p").c_str(), 0600), 0);
  // A FIFO inside a folder source is reported by its own path, withfifo/p, not by the folder's.
  EXPECT_EQ(app.error("fs_copy", {{"sources", {withfifo.string()}}, {"destDir", dest.string()}}),
            "not a regular file, folder or link: " + (withfifo / "p").string());

  // A dangling link at the target: the copy never lands where it points.
  const auto dest2 = dir.mkdir("dest2");
  stdfs::create_symlink(dir / "landed", dest2 / "a.txt");
  EXPECT_EQ(app.error("fs_copy", {{"sources", {(src / "a.txt").string()}}, {"destDir", dest2.string()}}),
            "File exists (os error 17)");
  EXPECT_FALSE(present(dir / "landed"));
}

// A folder copy that fails part-way takes back what it made; copies of the sources before it stay.
TEST(Copy, FailedFolderCopyLeavesNothingOfItself) {
  test::FsApp app;
  test::TempDir dir;
  const auto first = dir.write("first.txt", "1");
  const auto src = dir.mkdir("src");
  dir.write("src/a.txt", "a");
  dir.write("src/sub/b.txt", "b");
  stdfs::create_symlink("a.txt", src / "sub/link");
  dir.mkdir("src/sub/deeper/empty");
  // The pipe is the only entry the copy refuses. Files, a relative link and an empty folder beside
  // it give the copy things to have made before it fails, and all of them must go again.
  ASSERT_EQ(::mkfifo((src / "sub/deeper/pipe").c_str(), 0600), 0);
  dir.write("src/z.txt", "z");
  const auto dest = dir.mkdir("dest");
  EXPECT_EQ(app.error("fs_copy", {{"sources", {first.string(), src.string()}}, {"destDir", dest.string()}}),
            "not a regular file, folder or link: " + (src / "sub/deeper/pipe").string());
  EXPECT_EQ(test::slurp(dest / "first.txt"), "1");
  EXPECT_FALSE(present(dest / "src"));
}

TEST(Copy, SparseFilesKeepTheirHoles) {
  test::FsApp app;
  test::TempDir dir;
  // 16 << 20 is 16 MiB. The two pwrite calls put data at the 2 MiB and 10 MiB offsets only.
  constexpr off_t kSize = 16 << 20;
  const auto src = dir / "sparse.img";
  {
    // Fd closes the descriptor when the block ends, so the writes are complete before stat runs.
    Fd fd(::open(src.c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
    // Data in the middle only: holes before, between and at the end.
    ASSERT_EQ(::pwrite(fd.get(), "middle", 6, 2 << 20), 6);
    ASSERT_EQ(::pwrite(fd.get(), "later", 5, 10 << 20), 5);
  }
  struct stat s, c;
  ASSERT_EQ(::stat(src.c_str(), &s), 0);
  // st_blocks counts 512-byte units. If the source already occupies half its size or more, this
  // file system keeps no holes and the comparison would show nothing.
  if (s.st_blocks * 512 >= kSize / 2) GTEST_SKIP() << "this file system keeps no holes";
  const auto dest = dir.mkdir("dest");
  EXPECT_EQ(app.value("fs_copy", {{"sources", {src.string()}}, {"destDir", dest.string()}}), nullptr);
  ASSERT_EQ(::stat((dest / "sparse.img").c_str(), &c), 0);
  EXPECT_EQ(c.st_size, kSize);
  // The copy may use up to 64 more blocks (32 KiB) than the source. A copy that wrote the holes
  // out as zeros would take about 16 MiB.
  EXPECT_LE(c.st_blocks, s.st_blocks + 64) << "allocated " << c.st_blocks * 512 << " bytes";
  EXPECT_EQ(test::slurp(dest / "sparse.img"), test::slurp(src));
}

// In a mount namespace of its own: bind mounts that bring a folder back inside the tree being copied.
TEST(CopyChild, BindMounts) {
  // This test runs only when started by Copy.BindMountsBringNoLoop inside a private mount
  // namespace. VORN_FS_DIR names the tree that test prepared.
  if (!test::is_test_child()) GTEST_SKIP() << "runs in a child";
  const stdfs::path dir = ::getenv("VORN_FS_DIR");
  test::FsApp app;
  const auto src = dir / "src";
  // Binding src onto src/loop makes the tree contain itself, so a walk by path would never end.
  // The copy must stop and name src/loop.
  ASSERT_EQ(::mount(src.c_str(), (src / "loop").c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(app.error("fs_copy", {{"sources", {src.string()}}, {"destDir", (dir / "dest").string()}}),
            "cannot copy a folder into itself: " + (src / "loop").string());
  EXPECT_FALSE(present(dir / "dest/src")) << "the refused copy is taken back";
  // The loop mount is removed before the second case, so only the alias mount is in play there.
  ASSERT_EQ(::umount((src / "loop").c_str()), 0);

  // The destination inside the source, reached through a second name that no path check relates.
  ASSERT_EQ(::mount(src.c_str(), (dir / "alias").c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // alias is src under a second path. Copying alias into src/inner would write into the very tree
  // being read, which the copy reports as alias/inner/alias.
  EXPECT_EQ(app.error("fs_copy", {{"sources", {(dir / "alias").string()}}, {"destDir", (src / "inner").string()}}),
            "cannot copy a folder into itself: " + (dir / "alias/inner/alias").string());
  EXPECT_FALSE(present(src / "inner/alias/inner/alias"));
}

// unshare is tried first. If it cannot make a mount namespace with private propagation, the test
// is skipped rather than failed.
TEST(Copy, BindMountsBringNoLoop) {
  proc::Spec probe;
  probe.program = "unshare";
  probe.args = {"--mount", "--propagation", "private", "true"};
  auto can = proc::run_captured(probe, {});
  if (!can.ok() || can->status.as_code() != 0) GTEST_SKIP() << "no mount namespaces here";
  test::TempDir tmp;
  // This builds the tree CopyChild.BindMounts expects: src with a file, the empty loop and inner
  // folders to mount on or copy into, plus alias and dest.
  tmp.write("src/a.txt", "a");
  tmp.mkdir("src/loop");
  tmp.mkdir("src/inner");
  tmp.mkdir("alias");
  tmp.mkdir("dest");
  // The child runs under unshare with private propagation, so its bind mounts stay inside its own
  // namespace. Its exit code must be 0, so any failure in the child fails this test.
  EXPECT_EQ(test::run_test_in_child({"unshare", "--mount", "--propagation", "private", "--"}, "CopyChild.BindMounts",
                                    {{"VORN_FS_DIR", tmp.path().string()}}),
            0);
}

// src holds secret.txt with mode 0600, owned by the user who wrote it, so this copy fails with
// EACCES and dest/src is taken back. locked also belongs to that user, so creating under it and
// deleting from it both fail.
TEST(MutateChild, AsNobody) {
  if (!test::is_test_child()) GTEST_SKIP() << "runs in a child";
  const stdfs::path dir = ::getenv("VORN_FS_DIR");
  test::FsApp app;
  EXPECT_EQ(app.error("fs_copy", {{"sources", {(dir / "src").string()}}, {"destDir", (dir / "dest").string()}}),
            "Permission denied (os error 13)");
  EXPECT_FALSE(present(dir / "dest/src"));
  EXPECT_EQ(app.error("fs_create_dir", {{"path", (dir / "locked/x/y").string()}}), "Permission denied (os error 13)");
  EXPECT_EQ(app.error("fs_delete", {{"path", (dir / "locked/file").string()}}), "Permission denied (os error 13)");
}

TEST(Mutate, PermissionCasesAsAnUnprivilegedUser) {
  test::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const auto dir = tmp.mkdir("m");
  tmp.write("m/src/readable.txt", "r");
  const auto secret = tmp.write("m/src/secret.txt", "s");
  ::chmod(secret.c_str(), 0600);
  tmp.mkdir("m/dest");
  ::chown((dir / "dest").c_str(), 65534, 65534);
  tmp.write("m/locked/file", "f");
  EXPECT_EQ(test::run_test_as_nobody("MutateChild.AsNobody", {{"VORN_FS_DIR", dir.string()}}), 0);
  EXPECT_TRUE(present(dir / "locked/file"));
}

}  // namespace
}  // namespace vorn::modules::fs
