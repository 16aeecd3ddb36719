// Folder listings: order, kinds, hidden entries, and git-ignore decoration against git itself.
#include <dirent.h>
#include <gtest/gtest.h>

#include "fs_fixture.hpp"
#include "modules/fs/file.hpp"

namespace vorn::modules::fs {
namespace {

namespace stdfs = std::filesystem;
using ipc::json;

// Accepts both forms the commands answer with: fs_read_dir gives objects with a name key, and
// list_subdirs gives plain strings.
std::vector<std::string> names(const json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.is_string() ? e.get<std::string>() : e["name"].get<std::string>());
  return out;
}

// The order in which the folder lists two names.
std::vector<std::string> listing_order(const stdfs::path& dir, const std::set<std::string>& wanted) {
  // Keeps readdir's raw order, filtered to the wanted names, so tests can expect whatever order
  // the file system keeps instead of a fixed one.
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d))
    if (wanted.count(e->d_name)) out.push_back(e->d_name);
  ::closedir(d);
  return out;
}

// The expected order puts the folders and the link to a folder first, then the dangling link, then
// the files, each group by lower-cased name; .env stays out until showHidden is true.
TEST(ReadDir, OrderKindsAndHidden) {
  test::FsApp app;
  test::TempDir dir;
  dir.write("b.txt", "bb");
  dir.mkdir("A");
  dir.write("a.md", "");
  dir.mkdir("Zeta");
  dir.write(".env", "");
  dir.write("\xC3\x89t\xC3\xA9.txt", "");  // Été: lower-cased é sorts after every ASCII letter
  stdfs::create_symlink(dir / "gone", dir / "dangling");
  stdfs::create_directory_symlink(dir / "Zeta", dir / "zlink");
  const auto listed = app.value("fs_read_dir", {{"path", dir.path().string()}, {"showHidden", false}});
  EXPECT_EQ(names(listed), (std::vector<std::string>{"A", "Zeta", "zlink", "dangling", "a.md", "b.txt", "\xC3\x89t\xC3\xA9.txt"}));
  const auto with_hidden = app.value("fs_read_dir", {{"path", dir.path().string()}, {"showHidden", true}});
  // With hidden entries shown, .env sits at index 4, after the three folders and the dangling link
  // and before a.md, because '.' sorts below letters.
  EXPECT_EQ(names(with_hidden).at(4), ".env");

  // The link to a folder must report the folder's own size and mtime, so the target is stat'ed
  // here; stat follows links.
  struct stat st;
  ::stat((dir / "Zeta").c_str(), &st);
  const json zlink = listed[2];
  EXPECT_EQ(zlink, (json{{"name", "zlink"}, {"kind", "dir"}, {"size", st.st_size}, {"mtime", mtime_ms(st)}, {"gitignored", false}}));
  EXPECT_EQ(listed[3]["kind"], "symlink");
  // Index 5 is b.txt, which was written with two bytes.
  EXPECT_EQ(listed[5]["size"], 2);
  auto a = app.call("fs_read_dir", {{"path", dir.path().string()}, {"showHidden", false}});
  // Checks the raw answer text, whose keys must appear in the order given in the message.
  EXPECT_EQ(a.body.substr(0, 10), "[{\"name\":\"") << "key order name, kind, size, mtime, gitignored";
  EXPECT_NE(a.body.find("\"kind\":\"dir\",\"size\":"), std::string::npos);

  // list_subdirs answers plain names and keeps only folders, including the link to one.
  EXPECT_EQ(app.value("list_subdirs", {{"path", dir.path().string()}, {"showHidden", false}}),
            (json{"A", "Zeta", "zlink"}));
}

// Names that are equal after lower-casing have no order of their own in the sort, so they are
// expected in readdir's order, with folders before files.
TEST(ReadDir, NamesEqualAfterLowerCasingKeepTheirListingOrder) {
  test::FsApp app;
  test::TempDir dir;
  dir.write("README", "");
  dir.write("readme", "");
  dir.mkdir("Sub");
  dir.mkdir("sub");
  const auto files = listing_order(dir.path(), {"README", "readme"});
  const auto dirs = listing_order(dir.path(), {"Sub", "sub"});
  // Both folders in listing order, followed by both files in listing order.
  auto expected = dirs;
  expected.insert(expected.end(), files.begin(), files.end());
  EXPECT_EQ(names(app.value("fs_read_dir", {{"path", dir.path().string()}, {"showHidden", false}})), expected);
  EXPECT_EQ(names(app.value("list_subdirs", {{"path", dir.path().string()}, {"showHidden", true}})), dirs);
}

TEST(ReadDir, Errors) {
  test::FsApp app;
  test::TempDir dir;
  const auto f = dir.write("f.txt", "");
  for (const char* cmd : {"fs_read_dir", "list_subdirs"}) {
    // Errors carry the OS message and its errno: 20 for a file given as a folder, 2 for a missing
    // path.
    EXPECT_EQ(app.error(cmd, {{"path", f.string()}, {"showHidden", false}}), "Not a directory (os error 20)");
    EXPECT_EQ(app.error(cmd, {{"path", (dir / "none").string()}, {"showHidden", false}}),
              "No such file or directory (os error 2)");
    // A missing showHidden is refused as an argument error that names the command twice.
    EXPECT_EQ(app.error(cmd, {{"path", dir.path().string()}}),
              std::string("invalid args `showHidden` for command `") + cmd + "`: command " + cmd +
                  " missing required key showHidden");
  }
}

// Builds a repository whose ignore rules come from each place git reads: the top .gitignore, a
// nested one that re-includes a file, info/exclude and a global excludes file, plus a .ignore that
// git does not read.
class Decorations : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = tmp.mkdir("repo");
    test::git(repo, {"init", "-q"});
    // src/src contains a slash, so it matches only repo/src/src, while .cache matches at any
    // depth.
    tmp.write("repo/.gitignore", "dist/\n*.log\n!keep.log\nsrc/src\n.cache\n");
    // !important.log takes src/important.log back out of the parent's *.log rule.
    tmp.write("repo/src/.gitignore", "gen/\n!important.log\n");
    tmp.write("repo/.git/info/exclude", "local.txt\n");
    tmp.write("home/global", "*.swp\n");
    // The global field points GIT_CONFIG_GLOBAL at this file, which names home/global as the
    // excludes file, so git ignores x.swp.
    tmp.write("home/.gitconfig", "[core]\n  excludesfile = " + (tmp / "home/global").string() + "\n");
    for (const char* f : {"dist/a.js", "a.log", "keep.log", "local.txt", "x.swp", "plain.c", ".cache/x",
                          "src/src/a", "src/gen/a", "src/important.log", "src/b.log", "src/main.c", "src/dist",
                          "only-dot-ignore.c"})
      tmp.write("repo/" + std::string(f), "x");
    tmp.write("repo/.ignore", "only-dot-ignore.c\n");
    // A link inside src that points to the ignored dist folder.
    stdfs::create_directory_symlink(repo / "dist", repo / "src/linked-dist");
  }

  // Every entry's flag next to what git says of the same path.
  void expect_agreement(const std::string& rel) {
    const auto folder = rel.empty() ? repo : repo / rel;
    const auto listed = app.value("fs_read_dir", {{"path", folder.string()}, {"showHidden", true}, {"gitDecorations", true}});
    std::vector<std::string> rels;
    for (const auto& e : listed) rels.push_back((rel.empty() ? "" : rel + "/") + e["name"].get<std::string>());
    const auto ignored = test::git_ignored(repo, rels);
    // With an empty listing, the loop below would check nothing.
    ASSERT_FALSE(listed.empty());
    for (size_t i = 0; i < listed.size(); ++i)
      if (rels[i] != ".git") {
        EXPECT_EQ(listed[i]["gitignored"].get<bool>(), ignored.count(rels[i]) > 0) << rels[i];
      }
  }

  test::FsApp app;
  test::TempDir tmp;
  // Declared after tmp, because members are built in declaration order and tmp must exist before
  // its path is taken; the variable is set before SetUp runs.
  test::ScopedEnv global{"GIT_CONFIG_GLOBAL", (tmp / "home/.gitconfig").string()};
  stdfs::path repo;
};

TEST_F(Decorations, AgreeWithGitCheckIgnore) {
  expect_agreement("");
  expect_agreement("src");       // holds an ignored entry named like itself
  expect_agreement("src/gen");   // inside an ignored folder: everything is
  expect_agreement("dist");
  const auto top = app.value("fs_read_dir", {{"path", repo.string()}, {"showHidden", false}, {"gitDecorations", true}});
  for (const auto& e : top)
    if (e["name"] == "only-dot-ignore.c") {
      EXPECT_FALSE(e["gitignored"].get<bool>()) << ".ignore files are not git's";
    }
}

// Three requests that must not decorate: a folder outside any repository, gitDecorations set to
// null, and gitDecorations left out.
TEST_F(Decorations, OffWithoutRepositoryOrRequest) {
  const auto plain = tmp.mkdir("plain");
  tmp.write("plain/.gitignore", "*.log\n");
  tmp.write("plain/a.log", "");
  for (const auto& args : {json{{"path", plain.string()}, {"showHidden", false}, {"gitDecorations", true}},
                           json{{"path", repo.string()}, {"showHidden", false}, {"gitDecorations", nullptr}},
                           json{{"path", repo.string()}, {"showHidden", false}}})
    for (const auto& e : app.value("fs_read_dir", args)) EXPECT_FALSE(e["gitignored"].get<bool>()) << args.dump();
}

}  // namespace
}  // namespace vorn::modules::fs
