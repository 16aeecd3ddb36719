// Operations of the shell's plugins that pages use: window, web view drops, key-value stores,
// notification permission, start at login, process, app facts, opener, paths and logging.
import { invoke, listen, shellValues, type UnlistenFn } from "./bridge";
import { currentWorkspace } from "./calls";

const call = <T>(plugin: string, command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:${plugin}|${command}`, args);

// ---- the calling window

export interface Size {
  width: number;
  height: number;
}
export interface Position {
  x: number;
  y: number;
}

export interface CloseRequestedEvent {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: Position }
  | { type: "over"; position: Position }
  | { type: "leave" }
  | { type: "drop"; paths: string[]; position: Position };

export const currentWindow = {
  get label(): string {
    return shellValues()?.label ?? "";
  },
  show: () => call<void>("window", "show"),
  hide: () => call<void>("window", "hide"),
  close: () => call<void>("window", "close"),
  destroy: () => call<void>("window", "destroy"),
  setTitle: (value: string) => call<void>("window", "set_title", { value }),
  setFocus: () => call<void>("window", "set_focus"),
  minimize: () => call<void>("window", "minimize"),
  toggleMaximize: () => call<void>("window", "toggle_maximize"),
  isMaximized: () => call<boolean>("window", "is_maximized"),
  startDragging: () => call<void>("window", "start_dragging"),
  onResized: (handler: (size: Size) => void): Promise<UnlistenFn> =>
    listen<Size>("vorn://resize", (e) => handler(e.payload)),
  onFocusChanged: (handler: (focused: boolean) => void): Promise<UnlistenFn> =>
    listen<boolean>("vorn://focus", (e) => handler(e.payload)),
  // The handlers decide whether the window closes: unless one prevents it, it is destroyed.
  onCloseRequested: (handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> =>
    listen("vorn://close-requested", async () => {
      let prevented = false;
      const event: CloseRequestedEvent = {
        preventDefault: () => {
          prevented = true;
        },
        get defaultPrevented() {
          return prevented;
        },
      };
      await handler(event);
      if (!prevented) await call("window", "destroy");
    }),
  // Files dropped on the window, with their paths and position.
  onDragDropEvent: async (handler: (event: DragDropEvent) => void): Promise<UnlistenFn> => {
    const offs = await Promise.all([
      listen<{ paths: string[]; position: Position }>("vorn://drag-enter", (e) =>
        handler({ type: "enter", paths: e.payload.paths, position: e.payload.position }),
      ),
      listen<{ position: Position }>("vorn://drag-over", (e) => handler({ type: "over", position: e.payload.position })),
      listen("vorn://drag-leave", () => handler({ type: "leave" })),
      listen<{ paths: string[]; position: Position }>("vorn://drag-drop", (e) =>
        handler({ type: "drop", paths: e.payload.paths, position: e.payload.position }),
      ),
    ]);
    return () => offs.forEach((off) => off());
  },
};

// ---- key-value stores

export interface StoreOptions {
  defaults?: Record<string, unknown>;
  // Saves shortly after a change: true (100 ms), a delay in milliseconds, or false for explicit saves.
  autoSave?: boolean | number;
  createNew?: boolean;
}

export class Store {
  private constructor(readonly rid: number) {}

  static async load(path: string, options?: StoreOptions): Promise<Store> {
    return new Store(await call<number>("store", "load", { path, options: options ?? null }));
  }

  static async get(path: string): Promise<Store | null> {
    const rid = await call<number | null>("store", "get_store", { path });
    return rid === null ? null : new Store(rid);
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await call<[T, boolean]>("store", "get", { rid: this.rid, key });
    return exists ? value : undefined;
  }
  set(key: string, value: unknown): Promise<void> {
    return call("store", "set", { rid: this.rid, key, value });
  }
  has(key: string): Promise<boolean> {
    return call("store", "has", { rid: this.rid, key });
  }
  delete(key: string): Promise<boolean> {
    return call("store", "delete", { rid: this.rid, key });
  }
  clear(): Promise<void> {
    return call("store", "clear", { rid: this.rid });
  }
  reset(): Promise<void> {
    return call("store", "reset", { rid: this.rid });
  }
  keys(): Promise<string[]> {
    return call("store", "keys", { rid: this.rid });
  }
  values<T = unknown>(): Promise<T[]> {
    return call("store", "values", { rid: this.rid });
  }
  entries<T = unknown>(): Promise<[string, T][]> {
    return call("store", "entries", { rid: this.rid });
  }
  length(): Promise<number> {
    return call("store", "length", { rid: this.rid });
  }
  reload(): Promise<void> {
    return call("store", "reload", { rid: this.rid });
  }
  save(): Promise<void> {
    return call("store", "save", { rid: this.rid });
  }
  close(): Promise<void> {
    return call("resources", "close", { rid: this.rid });
  }
}

// ---- the other plugins

export const notification = {
  isPermissionGranted: () => call<boolean>("notification", "is_permission_granted"),
};

export const autostart = {
  enable: () => call<void>("autostart", "enable"),
  disable: () => call<void>("autostart", "disable"),
  isEnabled: () => call<boolean>("autostart", "is_enabled"),
};

export const processControl = {
  exit: (code = 0) => call<void>("process", "exit", { code }),
  restart: () => call<void>("process", "restart"),
};

export const app = {
  getName: () => call<string>("app", "name"),
  getVersion: () => call<string>("app", "version"),
  getIdentifier: () => call<string>("app", "identifier"),
};

// Media previews: a file opened for preview is served read-only under an address of its own until
// the grant is revoked; no other file is.
export const media = {
  grant: (path: string) => call<string>("media", "grant", { path, workspace: currentWorkspace() }),
  revoke: (url: string) => call<void>("media", "revoke", { url }),
};

// A media file (an image and the like) the person gave by path, dropped from the desktop: read once
// through a grant of its own, which goes again at once.
export async function readMediaFile(path: string): Promise<{ bytes: Uint8Array; type: string }> {
  const url = await media.grant(path);
  try {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`${res.status} ${res.statusText}`);
    return { bytes: new Uint8Array(await res.arrayBuffer()), type: res.headers?.get("content-type") ?? "" };
  } finally {
    void media.revoke(url).catch(() => {});
  }
}

export const opener = {
  openUrl: (url: string) => call<void>("opener", "open_url", { url }),
  openPath: (path: string) => call<void>("opener", "open_path", { path }),
  revealItemInDir: (path: string) => call<void>("opener", "reveal_item_in_dir", { paths: [path] }),
};

export type BaseDirectory =
  | "appData"
  | "appConfig"
  | "appLocalData"
  | "appCache"
  | "appLog"
  | "home"
  | "config"
  | "data"
  | "localData"
  | "cache"
  | "temp"
  | "desktop"
  | "document"
  | "download"
  | "picture"
  | "audio"
  | "video";

export const path = {
  resolveDirectory: (directory: BaseDirectory, sub?: string) =>
    call<string>("path", "resolve_directory", { directory, path: sub ?? null }),
  join: (...paths: string[]) => call<string>("path", "join", { paths }),
};

export type LogLevel = 1 | 2 | 3 | 4 | 5;
export function log(level: LogLevel, message: string, location?: string): Promise<void> {
  return call("log", "log", { level, message, location: location ?? null });
}
