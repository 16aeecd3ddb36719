// A small in-memory file system behind the memory bridge's fs_* commands: folders by path, each a
// list of names ("name/" for a folder), answered sorted as the back end answers them.
import { receiver } from "../../src/frame/bridge";
import type { DirEntry } from "../../src/frame/calls";
import { installMemoryBridge, type MemoryBridge, type RecordedCall } from "../memory-bridge";

export interface FakeFs {
  bridge: MemoryBridge;
  folders: Map<string, string[]>;
  // Paths in every watch and unwatch call, one list per call.
  watches: { add: string[][]; remove: string[][] };
  calls(command: string): RecordedCall[];
  // The back end's change event, delivered as a broadcast is.
  changed(paths: string[]): void;
}

const kids = (folder: string) => (folder.endsWith("/") ? folder : `${folder}/`);

// `links`: folders that lie behind a link, by the canonical folder their events name; `unwatched`:
// folders the back end does not watch (its skip list), answered null.
export function installFakeFs(
  layout: Record<string, string[]>,
  { ignored = [] as string[], links = {} as Record<string, string>, unwatched = [] as string[] } = {},
): FakeFs {
  const bridge = installMemoryBridge();
  const folders = new Map(Object.entries(layout));
  const watches = { add: [] as string[][], remove: [] as string[][] };
  const list = (path: string, showHidden: boolean): DirEntry[] => {
    const names = folders.get(path);
    if (!names) throw `No such file or directory (os error 2): ${path}`;
    return names
      .filter((n) => showHidden || !n.startsWith("."))
      .map((n): DirEntry => {
        const dir = n.endsWith("/");
        const name = dir ? n.slice(0, -1) : n;
        return { name, kind: dir ? "dir" : "file", size: 0, mtime: 0, gitignored: ignored.includes(kids(path) + name) };
      })
      .sort((a, b) => (a.kind === b.kind ? a.name.toLowerCase().localeCompare(b.name.toLowerCase()) : a.kind === "dir" ? -1 : 1));
  };
  bridge
    .on("fs_read_dir", (c) => list(c.args?.path as string, c.args?.showHidden === true))
    .on("fs_watch_add", (c) => {
      const paths = c.args?.paths as string[];
      watches.add.push(paths);
      return paths.map((p) => (unwatched.includes(p) ? null : (links[p] ?? p)));
    })
    .on("fs_watch_remove", (c) => void watches.remove.push(c.args?.paths as string[]))
    .on("plugin:event|listen", () => 1);
  return {
    bridge,
    folders,
    watches,
    calls: (command) => bridge.calls.filter((c) => c.command === command),
    changed: (paths) => receiver.e("fs:changed", { paths }),
  };
}

export const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
};
