// The benchmark corpus: the linux-source tree that the search benchmark unpacks, unpacked here when
// it is not there yet; null without the source package.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function corpus() {
  const work = join(tmpdir(), "vorn-bench-search");
  const find = () => (existsSync(work) ? readdirSync(work).find((n) => n.startsWith("linux-source-") && existsSync(join(work, n, "Makefile"))) : undefined);
  let tree = find();
  if (!tree) {
    const tarball = existsSync("/usr/src") ? readdirSync("/usr/src").filter((n) => /^linux-source-.*\.tar\.xz$/.test(n)).sort().pop() : undefined;
    if (!tarball) return null;
    mkdirSync(work, { recursive: true });
    console.error(`unpacking /usr/src/${tarball} ...`);
    spawnSync("tar", ["xf", `/usr/src/${tarball}`], { cwd: work, stdio: "inherit" });
    tree = find();
  }
  return tree ? join(work, tree) : null;
}
