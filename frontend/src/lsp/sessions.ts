// Language-server sessions: one per server preset and project root, shared by every editor of that
// root; at most four per preset, idle ones closed after three minutes, crashes restarted with a
// growing delay until three fall within five minutes. A server starts in a folder only once the
// person agreed to it there, and one that fails to start is not started again until Restart.
import { create } from "zustand";

import { clock } from "../lib/clock";
import { errorText } from "../lib/errors";
import type { LspActivation, LspCustomServer } from "../prefs/store";
import { toast } from "../ui/toasts";
import { LspClient } from "./client";
import { allPresets, choosePreset, type Preset } from "./presets";
import type { ExitRecord, SpawnOptions } from "./transport";
import { lastSegment, pathToUri } from "./uri";

export const IDLE_SHUTDOWN = 180000;
export const CRASH_WINDOW = 300000;
export const CRASH_LIMIT = 3;
export const SHUTDOWN_WAIT = 2000;
export const SESSION_CAP = 4;
export const IDLE_MIN_AGE = 10000;
const RESTART_DELAYS = [2000, 10000, 30000];

// A transport once started: the client's wire, the exit record and the kill.
export interface SessionTransport {
  send(text: string): void;
  subscribe(onMessage: (text: string) => void): void;
  onExit(fn: (e: ExitRecord) => void): void;
  close(): void;
  onError: (e: unknown) => void;
}

// What sessions need of the program; tests put their own in place.
export interface LspEnv {
  local(): boolean;
  activation(): Record<string, LspActivation>;
  custom(): LspCustomServer[];
  detect(command: string): Promise<string | null>;
  resolveRoot(path: string, markers: string[]): Promise<string | null>;
  hostPid(): Promise<number>;
  spawn(o: SpawnOptions): Promise<SessionTransport>;
  // The person's agreement to run a server's command in a folder: known, asked, remembered.
  trusted(command: string, root: string): boolean;
  ask(command: string, root: string): Promise<boolean>;
  trust(command: string, root: string): void;
}

export interface SessionInfo {
  key: string;
  presetId: string;
  root: string;
  status: "starting" | "running";
}

interface LspStore {
  detected: Record<string, string | null>;
  sessions: Record<string, SessionInfo>;
  // Why a root's server stopped or never started, by session key: a file takes the reason of the
  // innermost root that holds it, so another root's server starting does not hide it.
  failed: Record<string, string>;
  generations: Record<string, number>;
  // Why an enabled server has no session for a file (preset id + NUL + path): no project root,
  // no command, the cap, a refused folder.
  unavailable: Record<string, string>;
}

// What the chip shows for a file: the state of the innermost root of the preset that holds it, a
// live session's status or the reason its server stopped.
export interface RootState {
  status?: SessionInfo["status"];
  failed?: string;
}
export function rootStateOf(st: LspStore, presetId: string, path: string): RootState {
  const prefix = presetId + "\u0000";
  const roots: [string, RootState][] = [
    ...Object.values(st.sessions)
      .filter((x) => x.presetId === presetId)
      .map((x): [string, RootState] => [x.root, { status: x.status }]),
    ...Object.entries(st.failed)
      .filter(([k]) => k.startsWith(prefix))
      .map(([k, failed]): [string, RootState] => [k.slice(prefix.length), { failed }]),
  ];
  let best: [string, RootState] | undefined;
  for (const r of roots) {
    const holds = (path + "/").startsWith(r[0].replace(/\/+$/, "") + "/");
    if (holds && (!best || r[0].length > best[0].length)) best = r;
  }
  return best?.[1] ?? {};
}

export const useLsp = create<LspStore>(() => ({ detected: {}, sessions: {}, failed: {}, generations: {}, unavailable: {} }));

export class Session {
  readonly refs = new Map<string, number>();
  closing = false;
  cancelIdle: (() => void) | null = null;
  constructor(
    readonly key: string,
    readonly preset: Preset,
    readonly root: string,
    readonly client: LspClient,
    readonly transport: SessionTransport,
    readonly born: number,
  ) {}
  get rootUri(): string {
    return pathToUri(this.root);
  }
}

export interface Acquired {
  session: Session;
  uri: string;
  // `opened` false: the document never reached the server, so no close goes there either.
  release(opened?: boolean): void;
}

export const sessionKey = (presetId: string, root: string) => `${presetId}\u0000${root}`;
export const fileKey = (presetId: string, path: string) => `${presetId}\u0000${path}`;

const notAllowed = (p: Preset, root: string) => `Not started: ${p.command} was not allowed to run in ${root}.`;

// "a, b or c"
const orList = (items: string[]) => (items.length < 2 ? (items[0] ?? "") : `${items.slice(0, -1).join(", ")} or ${items.at(-1)}`);

export class SessionManager {
  private readonly live = new Map<string, Session>();
  // A creation answers its session, or why there is none.
  private readonly creating = new Map<string, Promise<Session | string | null>>();
  // Folders the person would not let a server start in, this page's life (Restart asks again).
  private readonly declined = new Set<string>();
  // One question per program and folder, however many servers of it wait for the answer; the
  // questions of several folders come one after another (a newer dialog would cancel an older one).
  private readonly asking = new Map<string, Promise<boolean>>();
  private questions: Promise<unknown> = Promise.resolve();
  private activation: Record<string, LspActivation>;
  private readonly crashes = new Map<string, number[]>();
  // Why a root gets no more starts (a failed start, repeated crashes, the memory watchdog).
  private readonly stopped = new Map<string, string>();
  private readonly detecting = new Map<string, Promise<string | null>>();
  private pid: Promise<number | null> | null = null;

  constructor(private readonly env: LspEnv) {
    this.activation = { ...env.activation() };
  }

  presets(): Preset[] {
    return allPresets(this.env.custom());
  }
  presetFor(key: string): Preset | null {
    return choosePreset(this.presets(), key, this.env.activation());
  }

  // ---- detection

  detect(command: string): Promise<string | null> {
    const known = useLsp.getState().detected;
    if (Object.hasOwn(known, command)) return Promise.resolve(known[command]);
    let p = this.detecting.get(command);
    if (!p) {
      p = this.env
        .detect(command)
        .catch(() => null)
        .then((path) => {
          this.detecting.delete(command);
          useLsp.setState((s) => ({ detected: { ...s.detected, [command]: path } }));
          return path;
        });
      this.detecting.set(command, p);
    }
    return p;
  }

  checkAgain(command: string): Promise<string | null> {
    useLsp.setState((s) => {
      const detected = { ...s.detected };
      delete detected[command];
      return { detected };
    });
    return this.detect(command);
  }

  // ---- crash history

  private recentCrashes(key: string): number[] {
    const now = clock.now();
    const list = (this.crashes.get(key) ?? []).filter((t) => now - t < CRASH_WINDOW);
    this.crashes.set(key, list);
    return list;
  }
  private recordCrash(key: string): number {
    const list = this.recentCrashes(key);
    list.push(clock.now());
    return list.length;
  }

  // ---- acquire and release

  async acquire(path: string, langKey: string): Promise<Acquired | null> {
    if (!this.env.local()) return null;
    const preset = this.presetFor(langKey);
    if (!preset || this.env.activation()[preset.id] !== "enabled") return null;
    const got = await this.sessionFor(preset, path);
    this.setUnavailable(preset.id, path, typeof got === "string" ? got : null);
    if (typeof got === "string" || !got || got.closing) return null;
    const session = got;
    const uri = pathToUri(path);
    session.refs.set(uri, (session.refs.get(uri) ?? 0) + 1);
    session.cancelIdle?.();
    session.cancelIdle = null;
    let released = false;
    const held = session;
    return {
      session,
      uri,
      release: (opened = true) => {
        if (released) return;
        released = true;
        this.release(held, uri, opened);
      },
    };
  }

  // The session of the file's root, or why there is none (null: its start failed just now, which
  // the preset's failure tells).
  private async sessionFor(preset: Preset, path: string): Promise<Session | string | null> {
    if (!(await this.detect(preset.command))) return `Vorn found no ${preset.command} on your PATH.`;
    const markers = preset.rootMarkers.length ? preset.rootMarkers : [".git"];
    let root: string | null;
    try {
      root = await this.env.resolveRoot(path, markers);
    } catch (e) {
      // The back end refuses a root outside the workspace's folders before anything starts.
      return errorText(e) || `No project root: add ${orList(markers)}`;
    }
    if (!root) return `No project root: add ${orList(markers)}`;
    const key = sessionKey(preset.id, root);
    if (this.recentCrashes(key).length >= CRASH_LIMIT) return this.stopped.get(key) ?? "The server kept crashing.";
    const session = this.live.get(key);
    if (session) return session;
    let pending = this.creating.get(key);
    if (!pending) {
      if (this.declined.has(key)) return notAllowed(preset, root);
      // Idle sessions make room first, so that they do not count against the cap.
      this.closeIdle(preset.id);
      const count = [...this.live.values()].filter((s) => s.preset.id === preset.id).length + this.creatingOf(preset.id);
      if (count >= SESSION_CAP) {
        console.warn(`[lsp] session cap reached for ${preset.id}, skipping ${root}`);
        return `${SESSION_CAP} ${preset.name} language servers are running for other projects already; close the files of one to start one here.`;
      }
      pending = this.start(key, preset, root).finally(() => this.creating.delete(key));
      this.creating.set(key, pending);
    }
    return pending;
  }

  // Asks the person first when the command never ran in this folder.
  private async start(key: string, preset: Preset, root: string): Promise<Session | string | null> {
    if (!this.env.trusted(preset.command, root)) {
      const q = `${preset.command}\u0000${root}`;
      let asked = this.asking.get(q);
      if (!asked) {
        asked = this.questions
          .then(() => this.env.trusted(preset.command, root) || this.env.ask(preset.command, root))
          .then((yes) => {
            this.asking.delete(q);
            if (yes) this.env.trust(preset.command, root);
            return yes;
          });
        this.asking.set(q, asked);
        this.questions = asked;
      }
      if (!(await asked)) {
        this.declined.add(key);
        return notAllowed(preset, root);
      }
    }
    return this.create(key, preset, root);
  }

  private setUnavailable(presetId: string, path: string, reason: string | null): void {
    const k = fileKey(presetId, path);
    const now = useLsp.getState().unavailable;
    if ((now[k] ?? null) === (reason || null)) return;
    useLsp.setState((st) => {
      const unavailable = { ...st.unavailable };
      if (reason) unavailable[k] = reason;
      else delete unavailable[k];
      return { unavailable };
    });
  }

  // An editor went: what was said about its file is forgotten.
  forgetFile(presetId: string, path: string): void {
    this.setUnavailable(presetId, path, null);
  }

  private creatingOf(presetId: string): number {
    let n = 0;
    for (const k of this.creating.keys()) if (k.startsWith(presetId + "\u0000")) n++;
    return n;
  }

  private closeIdle(presetId: string): void {
    const now = clock.now();
    for (const s of [...this.live.values()])
      if (s.preset.id === presetId && s.refs.size === 0 && !s.closing && now - s.born > IDLE_MIN_AGE) void this.closeGracefully(s);
  }

  private release(s: Session, uri: string, opened: boolean): void {
    const n = (s.refs.get(uri) ?? 0) - 1;
    if (n > 0) {
      s.refs.set(uri, n);
      return;
    }
    s.refs.delete(uri);
    if (!s.closing && opened) s.client.notify("textDocument/didClose", { textDocument: { uri } });
    if (s.refs.size === 0 && !s.closing) {
      s.cancelIdle?.();
      s.cancelIdle = clock.after(IDLE_SHUTDOWN, () => {
        s.cancelIdle = null;
        if (s.refs.size === 0) void this.closeGracefully(s);
      });
    }
  }

  // ---- creation

  private hostPid(): Promise<number | null> {
    this.pid ??= this.env.hostPid().catch(() => null);
    return this.pid;
  }

  private setInfo(key: string, info: SessionInfo | null): void {
    useLsp.setState((st) => {
      const sessions = { ...st.sessions };
      if (info) sessions[key] = info;
      else delete sessions[key];
      return { sessions };
    });
  }

  private bump(presetId: string): void {
    useLsp.setState((s) => ({ generations: { ...s.generations, [presetId]: (s.generations[presetId] ?? 0) + 1 } }));
  }

  private setFailed(key: string, reason: string | null): void {
    useLsp.setState((s) => {
      const failed = { ...s.failed };
      if (reason === null) delete failed[key];
      else failed[key] = reason;
      return { failed };
    });
  }

  private async create(key: string, preset: Preset, root: string): Promise<Session | null> {
    this.setInfo(key, { key, presetId: preset.id, root, status: "starting" });
    const pid = await this.hostPid();
    let transport: SessionTransport;
    try {
      transport = await this.env.spawn({
        command: preset.command,
        args: preset.args,
        env: preset.env ?? null,
        root,
        maxRssMb: preset.maxMemoryMb ?? null,
      });
    } catch (e) {
      this.setInfo(key, null);
      this.failedStart(key, preset, errorText(e) || "The server could not be started.");
      return null;
    }
    const client = new LspClient(transport);
    const log = (e: unknown) => console.error(`[lsp:${preset.id}]`, e);
    client.onError = log;
    transport.onError = log;
    const s = new Session(key, preset, root, client, transport, clock.now());
    this.live.set(key, s);
    transport.onExit((e) => this.exited(s, e));
    if (s.closing) return null;
    const rootUri = pathToUri(root);
    client
      .initialize({
        rootUri,
        workspaceFolders: [{ uri: rootUri, name: lastSegment(root) }],
        initializationOptions: preset.initializationOptions,
        processId: pid,
      })
      .then(
        () => {
          if (s.closing) return;
          this.setFailed(key, null);
          this.setInfo(key, { key, presetId: preset.id, root, status: "running" });
        },
        (e) => {
          log(e);
          // No answer, or an error: the server is stopped, and its editors let go of it.
          if (s.closing) return;
          s.closing = true;
          this.forget(s);
          s.client.close(errorText(e) || "initialize failed");
          s.transport.close();
          this.failedStart(key, preset, errorText(e) || "initialize failed");
        },
      );
    return s;
  }

  // A start that failed (the process, or its `initialize`): recorded as the preset's failure, shown
  // once, and not tried again for this root until Restart or a change of activation.
  private failedStart(key: string, preset: Preset, reason: string): void {
    const list = this.recentCrashes(key);
    while (list.length < CRASH_LIMIT) list.push(clock.now());
    this.stopped.set(key, reason);
    this.setFailed(key, reason);
    toast(`${preset.name} language server failed to start`, "error", undefined, { description: reason });
  }

  // ---- ends

  async closeGracefully(s: Session): Promise<void> {
    if (s.closing) return;
    s.closing = true;
    s.cancelIdle?.();
    s.cancelIdle = null;
    this.forget(s);
    this.bump(s.preset.id);
    try {
      await Promise.race([s.client.request("shutdown", null), new Promise((r) => clock.after(SHUTDOWN_WAIT, () => r(null)))]);
    } catch {
      // a server that cannot shut down is killed below
    }
    s.client.notify("exit", null);
    s.client.close();
    s.transport.close();
  }

  private forget(s: Session): void {
    if (this.live.get(s.key) === s) this.live.delete(s.key);
    this.setInfo(s.key, null);
  }

  private exited(s: Session, e: ExitRecord): void {
    if (s.closing) return;
    s.closing = true;
    s.cancelIdle?.();
    const started = s.client.ready;
    const n = this.recordCrash(s.key);
    this.forget(s);
    s.client.close("Connection closed");
    const name = s.preset.name;
    const tail = e.stderrTail ? e.stderrTail.slice(-300) : "";
    // Gone before it answered `initialize`: a start that failed, not a crash to restart after.
    if (!started && !e.reason) {
      this.failedStart(s.key, s.preset, tail || `The server exited${e.code === null ? "" : ` with code ${e.code}`} before it started.`);
      return;
    }
    if (e.reason) {
      const list = this.crashes.get(s.key) ?? [];
      while (list.length < CRASH_LIMIT) list.push(clock.now());
      this.crashes.set(s.key, list);
      this.stopped.set(s.key, e.reason);
      this.setFailed(s.key, e.reason);
      toast(`${name} language server stopped`, "error", undefined, { description: e.reason });
      return;
    }
    if (n >= CRASH_LIMIT) {
      this.stopped.set(s.key, tail || "The server kept crashing.");
      this.setFailed(s.key, tail || "The server kept crashing.");
      toast(`${name} language server keeps crashing`, "error", undefined, { description: tail || "Giving up for this workspace." });
      return;
    }
    if (tail) toast(`${name} language server exited`, "error", undefined, { description: tail });
    clock.after(RESTART_DELAYS[Math.min(n, RESTART_DELAYS.length) - 1], () => this.bump(s.preset.id));
  }

  private forgetHistory(presetId: string): void {
    const mine = (k: string) => k.startsWith(presetId + "\u0000");
    for (const k of [...this.crashes.keys()]) if (mine(k)) this.crashes.delete(k);
    for (const k of [...this.stopped.keys()]) if (mine(k)) this.stopped.delete(k);
    for (const k of [...this.declined]) if (mine(k)) this.declined.delete(k);
    useLsp.setState((s) => ({ failed: Object.fromEntries(Object.entries(s.failed).filter(([k]) => !mine(k))) }));
  }

  // Closes the preset's sessions, forgets their crashes, refusals and failure, looks for its command
  // again, and lets editors start anew.
  restart(presetId: string): void {
    for (const s of [...this.live.values()]) if (s.preset.id === presetId) void this.closeGracefully(s);
    this.forgetHistory(presetId);
    const preset = this.presets().find((p) => p.id === presetId);
    if (preset && useLsp.getState().detected[preset.command] === null)
      useLsp.setState((st) => {
        const detected = { ...st.detected };
        delete detected[preset.command];
        return { detected };
      });
    this.bump(presetId);
  }

  // After a change of activation: presets no longer enabled lose their sessions and history. Only
  // the presets whose activation changed (or `changed`, whose definition did) attach anew, so
  // editors of other servers keep theirs.
  activationChanged(changed: readonly string[] = []): void {
    const act = { ...this.env.activation() };
    const before = this.activation;
    this.activation = act;
    for (const s of [...this.live.values()]) if (act[s.preset.id] !== "enabled") void this.closeGracefully(s);
    const ids = new Set(changed);
    for (const id of new Set([...Object.keys(before), ...Object.keys(act)])) if (before[id] !== act[id]) ids.add(id);
    for (const id of ids) {
      if (act[id] !== "enabled") this.forgetHistory(id);
      this.bump(id);
    }
  }

  sessionsOf(uri: string): Session[] {
    return [...this.live.values()].filter((s) => s.refs.has(uri));
  }
}
