import { beforeEach, describe, expect, it, vi } from "vitest";

import { Channel, emit, listen, receiver } from "../src/frame/bridge";
import { currentWindow, Store } from "../src/frame/shell";
import { prepareMainWindow, takeReloadedMark } from "../src/frame/startup";
import { installMemoryBridge, type MemoryBridge } from "./memory-bridge";

let bridge: MemoryBridge;
beforeEach(() => {
  bridge = installMemoryBridge();
});

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

describe("channels", () => {
  it("deliver bytes and values in order, and nothing after close", () => {
    const got: unknown[] = [];
    const bytes = new Channel<Uint8Array>((b) => got.push(Array.from(b)));
    const values = new Channel<unknown>((v) => got.push(v));
    // As Base64 or as the bytes themselves (copied out of the shell's ring).
    receiver.c(bytes.id, b64([0, 255, 10]));
    receiver.j(values.id, { code: 0 });
    receiver.b(bytes.id, new Uint8Array([7, 8]));
    receiver.c(bytes.id, b64([]));
    bytes.close();
    receiver.c(bytes.id, b64([1]));
    receiver.b(bytes.id, new Uint8Array([2]));
    expect(got).toStrictEqual([[0, 255, 10], { code: 0 }, [7, 8], []]);
    expect(bytes.toJSON()).toBe(`__CHANNEL__:${bytes.id}`);
  });
});

describe("acknowledgements of channel bytes", () => {
  const parse = (text: string) => Object.fromEntries(text.split(",").filter(Boolean).map((p) => p.split(" ").map(Number)));

  it("count bytes on arrival, for a paced channel only once consumed, and all at close", async () => {
    receiver.a();
    const held: number[] = [];
    const plain = new Channel<Uint8Array>(() => {});
    const paced: Channel<Uint8Array> = new Channel<Uint8Array>((b) => held.push(b.length), { paced: true });
    receiver.c(plain.id, b64([1, 2, 3]));
    receiver.c(paced.id, b64([1, 2, 3, 4]));
    receiver.b(paced.id, new Uint8Array([5, 6]));
    receiver.c(424242, b64([9])); // no such channel: nobody will take it in, so it counts at once
    expect(parse(receiver.a())).toStrictEqual({ [plain.id]: 3, 424242: 1 });
    expect(receiver.a()).toBe("");
    paced.consumed(held[0]!);
    expect(parse(receiver.a())).toStrictEqual({ [paced.id]: 4 });
    // A waiting poll answers with the next acknowledgement, and names the channel closed.
    const poll = receiver.w();
    paced.close();
    expect(await poll).toBe(`${paced.id} 2,${paced.id} c`);
    paced.consumed(2); // after close: already counted
    expect(receiver.a()).toBe("");
    // A channel closed without bytes outstanding wakes the poll as well, once.
    const quiet = new Channel<unknown>(() => {});
    const poll2 = receiver.w();
    quiet.close();
    quiet.close();
    expect(await poll2).toBe(`${quiet.id} c`);
    expect(receiver.a()).toBe("");
  });

  it("a failing handler loses neither its bytes' count nor the messages after it", () => {
    receiver.a();
    const got: unknown[] = [];
    const bad = new Channel<Uint8Array>(() => {
      throw new Error("boom");
    });
    const good = new Channel<unknown>((v) => got.push(v));
    const error = console.error;
    console.error = () => {};
    try {
      receiver.c(bad.id, b64([1, 2]));
      receiver.j(good.id, 7);
    } finally {
      console.error = error;
    }
    expect(got).toStrictEqual([7]);
    expect(parse(receiver.a())).toStrictEqual({ [bad.id]: 2 });
  });
});

describe("events", () => {
  it("tell the back end once per event name and reach every handler", async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = await listen("vorn://prefs-changed", (e) => a.push(e.payload));
    const offB = await listen("vorn://prefs-changed", (e) => b.push(e.payload));
    expect(bridge.calls.filter((c) => c.command === "plugin:event|listen")).toHaveLength(1);
    receiver.e("vorn://prefs-changed", { key: "k", value: 1 });
    offA();
    receiver.e("vorn://prefs-changed", { key: "k", value: 2 });
    offB();
    expect(a).toStrictEqual([{ key: "k", value: 1 }]);
    expect(b).toStrictEqual([{ key: "k", value: 1 }, { key: "k", value: 2 }]);
    expect(bridge.last()).toMatchObject({ command: "plugin:event|unlisten", args: { event: "vorn://prefs-changed" } });
    await emit("vorn://ai-keys-changed");
    expect(bridge.last()).toMatchObject({ command: "plugin:event|emit", args: { event: "vorn://ai-keys-changed", payload: null } });
  });

  it("close the window after the close request unless a handler prevents it", async () => {
    let veto = true;
    await currentWindow.onCloseRequested((e) => {
      if (veto) e.preventDefault();
    });
    receiver.e("vorn://close-requested", null);
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.calls.some((c) => c.command === "plugin:window|destroy")).toBe(false);
    veto = false;
    receiver.e("vorn://close-requested", null);
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.last().command).toBe("plugin:window|destroy");
  });
});

describe("stores", () => {
  it("name their resource and tell a missing key from a stored null", async () => {
    bridge.on("plugin:store|load", () => 9);
    bridge.on("plugin:store|get", (c) => (c.args?.key === "there" ? [null, true] : [null, false]));
    const store = await Store.load("vorn-settings.json", { autoSave: true });
    expect(bridge.last().args).toStrictEqual({ path: "vorn-settings.json", options: { autoSave: true } });
    expect(await store.get("there")).toBeNull();
    expect(await store.get("absent")).toBeUndefined();
    await store.set("k", { a: 1 });
    expect(bridge.last().args).toStrictEqual({ rid: 9, key: "k", value: { a: 1 } });
  });
});

describe("start-up", () => {
  it("takes the launch folder, else the default directory, whatever the reaping of old terminals answers", async () => {
    // On Linux a backslash is a character of the folder's name and stays.
    bridge.on("get_launch_dir", () => null).on("workspace_current_dir", () => "/work/a\\b");
    expect(await prepareMainWindow()).toBe("/work/a\\b");
    expect(bridge.calls.map((c) => c.command)).toStrictEqual(["pty_close_all", "get_launch_dir", "workspace_current_dir"]);

    bridge.calls.length = 0;
    bridge.on("pty_close_all", () => Promise.reject("failed")).on("get_launch_dir", () => "/launch");
    expect(await prepareMainWindow()).toBe("/launch");

    bridge
      .on("get_launch_dir", () => Promise.reject("x"))
      .on("workspace_current_dir", () => Promise.reject("y"));
    expect(await prepareMainWindow()).toBeNull();
  });

  it("asks for the folders while old terminals are reaped, and answers only once they are", async () => {
    let reaped: () => void = () => {};
    bridge.on("pty_close_all", () => new Promise<void>((r) => (reaped = r))).on("get_launch_dir", () => "/launch");
    let answered = false;
    const answer = prepareMainWindow().then((dir) => ((answered = true), dir));
    await vi.waitFor(() => expect(bridge.calls.map((c) => c.command)).toStrictEqual(["pty_close_all", "get_launch_dir", "workspace_current_dir"]));
    await new Promise((r) => setTimeout(r, 10));
    // A terminal of this load must not open before the old ones are gone.
    expect(answered).toBe(false);
    reaped();
    expect(await answer).toBe("/launch");
  });

  it("a load marked as the program's reload after the page ended says so once, keeping the rest of the address", () => {
    history.replaceState(null, "", "/index.html?tab=ai&reloaded=1#top");
    expect(takeReloadedMark()).toBe(true);
    expect(location.pathname + location.search + location.hash).toBe("/index.html?tab=ai#top");
    expect(takeReloadedMark()).toBe(false);
    history.replaceState(null, "", "/index.html");
    expect(takeReloadedMark()).toBe(false);
  });
});
