// Workspace environments, path mapping and display, the registry of roots and its cache, the default folder.
#include <gtest/gtest.h>

#include "lib/assembly.hpp"
#include "modules/workspace/default_dir.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "support/helpers.hpp"

using namespace vorn;
using namespace vorn::modules::workspace;
using ipc::json;

namespace {

// decode_text gives "none" for an absent workspace, "local" or "wsl:" plus the distro name on
// success, and the ArgError text on failure.
std::string decode_text(const json& ws) {
  ipc::Request r;
  r.command = "fs_read_dir";
  r.payload = json{{"workspace", ws}};
  try {
    auto env = decode_workspace_arg(ipc::Args(r));
    if (!env) return "none";
    return env->is_wsl() ? "wsl:" + env->distro : "local";
  } catch (const ipc::ArgError& e) {
    return e.what();
  }
}

}  // namespace

// Two shapes decode: an object tagged by kind, whose extra keys are ignored, and an array whose
// first element names the variant and whose further elements carry its fields.
TEST(WorkspaceEnv, DecodingTable) {
  const std::string pre = "invalid args `workspace` for command `fs_read_dir`: ";
  struct Case {
    json in;
    std::string out;
  } cases[] = {
      {nullptr, "none"},
      {{{"kind", "local"}, {"extra", 1}}, "local"},
      {{{"kind", "wsl"}, {"distro", "Ubuntu"}}, "wsl:Ubuntu"},
      {json::array({"local"}), "local"},
      {json::array({"wsl", "Debian"}), "wsl:Debian"},
      {{{"distro", "x"}}, pre + "missing field `kind`"},
      {{{"kind", "WSL"}}, pre + "unknown variant `WSL`, expected `local` or `wsl`"},
      {{{"kind", 3}}, pre + "invalid type: integer `3`, expected variant identifier"},
      {{{"kind", "wsl"}}, pre + "missing field `distro`"},
      {json::array({"wsl"}), pre + "invalid length 0, expected struct variant WorkspaceEnv::Wsl with 1 element"},
      {"local", pre + "invalid type: string \"local\", expected internally tagged enum WorkspaceEnv"},
  };
  // Dumping c.in names the input of a failing case.
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.in), c.out) << c.in.dump();
}

TEST(WorkspaceEnv, MappingAndDisplay) {
  test::TempDir root;
  // With VORN_WSL_ROOT set to the temporary folder, a WSL path maps under root/<distro>.
  test::ScopedEnv env("VORN_WSL_ROOT", root.path().string());
  // Going by the table, local paths pass through unchanged, while WSL paths get forward slashes,
  // lose a trailing separator, and lower a one-letter drive under /mnt.
  const auto wsl = WorkspaceEnv::wsl("Ubuntu");
  // Empty and "/" map to the distro folder itself, ".." is clamped inside it, unsafe distro names
  // go to one fixed folder, and UNC-style paths map into the share even in a local workspace.
  const auto share = root / "Ubuntu";
  struct Case {
    std::string in;
    WorkspaceEnv env;
    std::filesystem::path out;
  } cases[] = {
      {"/mnt/c/x", WorkspaceEnv::local(), "/mnt/c/x"},
      {"a\\b", WorkspaceEnv::local(), "a\\b"},  // a legal file-name character on Linux
      {"/home/me", wsl, share / "home/me"},
      {"\\home\\me\\", wsl, share / "home/me"},
      {"/mnt/c/Users/me", wsl, share / "mnt/c/Users/me"},
      {"/mnt/C/x", wsl, share / "mnt/c/x"},
      {"/mnt/cd/x", wsl, share / "mnt/cd/x"},
      {"/MNT/c/x", wsl, share / "MNT/c/x"},
      {"", wsl, share},
      {"/", wsl, share},
      {"/home/../../../etc/passwd", wsl, share / "etc/passwd"},  // ".." never climbs out of the share
      {"/x", WorkspaceEnv::wsl(".."), root / "__vorn_invalid_distro__"},
      {"/x", WorkspaceEnv::wsl("a/b"), root / "__vorn_invalid_distro__"},
      {"\\\\wsl.localhost\\Ubuntu\\home\\me", WorkspaceEnv::local(), share / "home/me"},
      {"//wsl$/Ubuntu/etc", WorkspaceEnv::local(), share / "etc"},
  };
  // Printing c.in names the input of a failing case.
  for (const auto& c : cases) EXPECT_EQ(map_workspace_path(c.in, c.env), c.out) << c.in;

  // A path under a distro folder is shown in the //wsl.localhost/<distro>/... form.
  EXPECT_EQ(display_path(share / "home/me"), "//wsl.localhost/Ubuntu/home/me");
  // A backslash in a plain local path is kept, not turned into a slash.
  EXPECT_EQ(display_path("/srv/a\\b"), "/srv/a\\b");
  EXPECT_EQ(display_path_str("\\\\?\\C:\\Users\\me"), "C:/Users/me");
  EXPECT_EQ(display_path_str("\\\\?\\UNC\\wsl.localhost\\Ubuntu\\home"), "//wsl.localhost/Ubuntu/home");
  EXPECT_EQ(display_path_str("\\\\server\\share\\dir"), "//server/share/dir");
  EXPECT_EQ(display_path_str("C:\\proj\\a.txt"), "C:/proj/a.txt");
}

TEST(WorkspaceEnv, UnreachableSharesWithoutTheRootVariable) {
  // With the variable unset, the mapped path points nowhere real but is still absolute.
  test::ScopedEnv env("VORN_WSL_ROOT", std::nullopt);
  const auto p = map_workspace_path("/home", WorkspaceEnv::wsl("Ubuntu"));
  EXPECT_FALSE(std::filesystem::exists(p));
  EXPECT_TRUE(std::filesystem::path(p).is_absolute());
}

// Authorization matches whole path components: proj2 shares a string prefix with proj but is
// outside it, and the parent of a root is not covered either.
TEST(Registry, ComponentWisePrefix) {
  test::TempDir dir;
  dir.mkdir("proj/src");
  dir.mkdir("proj2");
  WorkspaceRegistry reg;
  ASSERT_TRUE(reg.authorize_root(dir / "proj").ok());
  EXPECT_TRUE(reg.is_path_authorized(dir / "proj"));
  EXPECT_TRUE(reg.is_path_authorized(dir / "proj/src"));
  EXPECT_FALSE(reg.is_path_authorized(dir / "proj2"));
  EXPECT_FALSE(reg.is_path_authorized(dir.path()));
  // Two spellings of one folder are one root.
  std::filesystem::create_directory_symlink(dir / "proj", dir / "link");
  // A link and a path that climbs back through src both resolve to proj, so the root count stays
  // one.
  ASSERT_TRUE(reg.authorize_root(dir / "link").ok());
  ASSERT_TRUE(reg.authorize_root((dir / "proj/").string() + "src/..").ok());
  EXPECT_EQ(reg.roots().size(), 1u);
  // The error is the system message with its error number, and a failed call adds no root.
  auto missing = reg.authorize_root(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(reg.roots().size(), 1u);
}

TEST(Registry, CanonicalCacheAgeAndBound) {
  test::TempDir dir;
  auto now = std::chrono::steady_clock::time_point{};
  // The registry reads time from this lambda, so the test moves the clock by hand instead of
  // sleeping.
  WorkspaceRegistry reg([&] { return now; });
  dir.mkdir("a");
  auto r = reg.canonicalize_dir_cached((dir / "a").string(), WorkspaceEnv::local());
  // Index 0 is the success alternative; for a local folder display is the requested text and
  // distro stays empty.
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(std::get<0>(r).display, (dir / "a").string());
  EXPECT_FALSE(std::get<0>(r).distro.has_value());

  // Within one second the cached canonical form is reused, even if the folder became a link since.
  std::filesystem::rename(dir / "a", dir / "b");
  std::filesystem::create_directory_symlink(dir / "b", dir / "a");
  now += std::chrono::milliseconds(999);
  EXPECT_EQ(std::get<0>(reg.canonicalize_dir_cached((dir / "a").string(), {})).canonical, dir / "a");
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(std::get<0>(reg.canonicalize_dir_cached((dir / "a").string(), {})).canonical, dir / "b");

  // 256 fresh entries: the next store empties the cache, then stores one.
  for (int i = 0; i < 255; ++i) {
    dir.mkdir("d" + std::to_string(i));
    (void)reg.canonicalize_dir_cached((dir / ("d" + std::to_string(i))).string(), {});
  }
  // The refreshed entry for a plus 255 entries for d0 through d254 make 256, the full cache.
  EXPECT_EQ(reg.cache_size(), 256u);
  dir.mkdir("last");
  (void)reg.canonicalize_dir_cached((dir / "last").string(), {});
  // One more store with all entries still fresh empties the cache and keeps only last.
  EXPECT_EQ(reg.cache_size(), 1u);
  // Old entries are pruned first when that frees room.
  for (int i = 0; i < 255; ++i) (void)reg.canonicalize_dir_cached((dir / ("d" + std::to_string(i))).string(), {});
  now += std::chrono::seconds(2);
  (void)reg.canonicalize_dir_cached((dir / "b").string(), {});
  // The 255 re-added entries and last are all older than one second at this store, so pruning
  // removes all of them and only b remains.
  EXPECT_EQ(reg.cache_size(), 1u);

  auto file = dir.write("f.txt", "x");
  // A regular file fails with alternative 1, whose text names the path.
  auto bad = reg.canonicalize_dir_cached(file.string(), {});
  ASSERT_EQ(bad.index(), 1u);
  EXPECT_EQ(std::get<1>(bad).text(), "not a directory: " + file.string());
}

TEST(Registry, ResolvedDirOfAWslWorkspaceKeepsTheRequestedText) {
  test::TempDir root;
  test::ScopedEnv env("VORN_WSL_ROOT", root.path().string());
  root.mkdir("Ubuntu/home/me/app");
  WorkspaceRegistry reg;
  // The requested WSL text has backslashes; display gives it back with forward slashes, while
  // canonical points into the distro folder under the WSL root.
  auto r = reg.canonicalize_dir_cached("\\home\\me\\app", WorkspaceEnv::wsl("Ubuntu"));
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(std::get<0>(r).display, "/home/me/app");
  EXPECT_EQ(std::get<0>(r).distro, "Ubuntu");
  EXPECT_EQ(std::get<0>(r).canonical, root / "Ubuntu/home/me/app");
}

TEST(Registry, ResolveAuthorizedCwd) {
  test::TempDir dir;
  dir.mkdir("proj/sub");
  dir.mkdir("projx");
  auto file = dir.write("proj/file.txt", "");
  WorkspaceRegistry reg;
  ASSERT_TRUE(reg.authorize_root(dir / "proj").ok());
  // Blank or absent cwd is no error: the result is ok and holds an empty optional.
  auto none = reg.resolve_authorized_cwd(std::string(" \t "), {});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(reg.resolve_authorized_cwd(std::nullopt, {})->has_value());
  // The padding is trimmed; the double dereference reaches the result, then the optional inside
  // it.
  EXPECT_EQ(**reg.resolve_authorized_cwd(" " + (dir / "proj/sub").string() + " ", {}), dir / "proj/sub");
  EXPECT_EQ(reg.resolve_authorized_cwd(file.string(), {}).error(), "cwd is not a directory: " + file.string());
  // projx starts with the same characters as proj but is not inside the authorized root.
  EXPECT_EQ(reg.resolve_authorized_cwd((dir / "projx").string(), {}).error(),
            "cwd is outside the authorized workspace: " + (dir / "projx").string());
  // A missing folder is reported with the system message after a fixed prefix.
  EXPECT_EQ(reg.resolve_authorized_cwd((dir / "gone").string(), {}).error(),
            "cwd not accessible: No such file or directory (os error 2)");
}

TEST(DefaultDir, UsabilityRules) {
  test::TempDir dir;
  // An ordinary existing folder is usable; the file-system root, a missing folder, a
  // Contents/MacOS folder inside an app bundle and the folder of the running executable are not.
  EXPECT_TRUE(is_usable_default_dir(dir.path()));
  EXPECT_FALSE(is_usable_default_dir("/"));
  EXPECT_FALSE(is_usable_default_dir(dir / "missing"));
  EXPECT_FALSE(is_usable_default_dir(dir.mkdir("Vorn.app/Contents/MacOS")));
  EXPECT_FALSE(is_usable_default_dir(std::filesystem::canonical("/proc/self/exe").parent_path()));
}

TEST(Commands, AuthorizeAndCurrentDir) {
  test::TempDir dir;
  dir.mkdir("proj");
  // HOME points at the temporary folder, so register_states makes the profile folder an authorized
  // seed.
  test::ScopedEnv home("HOME", dir.path().string());
  ipc::App app;
  lib::register_states(app, {});
  auto& reg = app.must_state<WorkspaceRegistry>();
  EXPECT_TRUE(reg.is_path_authorized(dir.path()));  // the profile folder is a seed

  // The trailing slash is dropped, and a success body is the JSON-encoded path.
  auto a = test::call(app, "workspace_authorize", {{"path", (dir / "proj").string() + "/"}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, json((dir / "proj").string()).dump());
  a = test::call(app, "workspace_authorize", {{"path", (dir / "none").string()}});
  EXPECT_FALSE(a.ok);
  // A failure body is the plain error text, not JSON.
  EXPECT_EQ(a.body, "No such file or directory (os error 2)");

  test::ScopedEnv wslroot("VORN_WSL_ROOT", (dir / "wsl").string());
  dir.mkdir("wsl/Ubuntu/home/me");
  // A WSL path is authorized through its distro folder and answered in the //wsl.localhost form.
  a = test::call(app, "workspace_authorize", {{"path", "/home/me"}, {"workspace", {{"kind", "wsl"}, {"distro", "Ubuntu"}}}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, json("//wsl.localhost/Ubuntu/home/me").dump());

  // ScopedCwd makes proj the process working folder, which workspace_current_dir then reports.
  test::ScopedCwd cwd(dir / "proj");
  a = test::call(app, "workspace_current_dir", json::object());
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, json((dir / "proj").string()).dump());
}
