// Preview tabs: what typed text becomes, which addresses reach the frame, the port probe's limit
// and the release of a hidden frame.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { EMPTY_ADDRESS, frameable, isLoopback, normalizeAddress, NOT_WEB, PORT_PRESETS } from "../../src/preview/address";
import { installPreview } from "../../src/preview";
import { probePort } from "../../src/preview/probe";
import { newPreview } from "../../src/workbench/actions";
import { resetWorkbenchForTests, useWorkbench, wb } from "../../src/workbench/store";
import { TabArea } from "../../src/workbench/TabArea";
import { installMemoryBridge } from "../memory-bridge";
import "../workbench/dom";

afterEach(() => vi.useRealTimers());

describe("the address bar", () => {
  it.each([
    ["localhost:5173", { url: "http://localhost:5173" }],
    ["  localhost  ", { url: "http://localhost" }],
    ["127.0.0.1:8000/api", { url: "http://127.0.0.1:8000/api" }],
    ["example.com/docs/page", { url: "https://example.com/docs/page" }],
    ["sub.my-site.dev", { url: "https://sub.my-site.dev" }],
    ["HTTPS://Example.com", { url: "HTTPS://Example.com" }],
    ["dashboard", { url: "dashboard" }],
    ["./index.html", { url: "./index.html" }],
    ["", { error: EMPTY_ADDRESS }],
  ])("%j becomes %j", (text, out) => expect(normalizeAddress(text)).toEqual(out));

  it.each([
    ["http://localhost:3000", true],
    ["https://example.com/x", true],
    ["dashboard", false],
    ["/settings", false],
    ["vorn://localhost/", false],
    ["javascript:alert(1)", false],
    ["http://", false],
    ["file:///etc/passwd", false],
  ])("%j may reach the frame: %s", (url, ok) => expect(frameable(url)).toBe(ok));

  it.each([
    ["http://localhost:5173", true],
    ["http://app.localhost/", true],
    ["http://[::1]:8080", true],
    ["http://0.0.0.0", true],
    ["https://example.com", false],
  ])("%j is loopback: %s", (url, yes) => expect(isLoopback(url)).toBe(yes));

  it("offers 16 port presets, Vite first", () => {
    expect(PORT_PRESETS).toHaveLength(16);
    expect(PORT_PRESETS[0]).toEqual({ label: "Vite", port: 5173, hint: "vite, sveltekit" });
  });
});

describe("the port probe", () => {
  it("gives up after 900 ms", async () => {
    vi.useFakeTimers();
    const hang = ((_u: string, init?: RequestInit) =>
      new Promise((_ok, fail) => init?.signal?.addEventListener("abort", () => fail(new Error("aborted"))))) as typeof fetch;
    let answer: boolean | null = null;
    void probePort(5173, hang).then((a) => (answer = a));
    await vi.advanceTimersByTimeAsync(899);
    expect(answer).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBe(false);
  });

  it("any answer counts as a listening server", async () => {
    const seen: RequestInit[] = [];
    const ok = ((_u: string, init?: RequestInit) => (seen.push(init ?? {}), Promise.resolve(new Response(null, { status: 500 })))) as typeof fetch;
    expect(await probePort(3000, ok)).toBe(true);
    expect(seen[0]).toMatchObject({ method: "GET", cache: "no-store", mode: "no-cors" });
  });
});

describe("the preview tab", () => {
  async function mount() {
    installMemoryBridge();
    resetWorkbenchForTests();
    installPreview();
    const el = document.createElement("div");
    document.body.appendChild(el);
    await act(async () => createRoot(el).render(<TabArea />));
    return el;
  }
  const typeAddress = async (el: HTMLElement, text: string) => {
    const input = el.querySelector(".pv-address") as HTMLInputElement;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
      set?.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  };

  it("a relative address shows an error and never reaches a frame", async () => {
    const el = await mount();
    await act(async () => newPreview(""));
    await typeAddress(el, "settings");
    expect(el.querySelector(".pv-error")?.textContent).toContain(NOT_WEB);
    expect(el.querySelector("iframe")).toBeNull();
    await typeAddress(el, "localhost:5173");
    expect(el.querySelector("iframe")?.getAttribute("src")).toBe("http://localhost:5173");
    expect(wb().tabs.tabs.at(-1)).toMatchObject({ kind: "preview", url: "http://localhost:5173", title: "localhost:5173" });
  });

  it("releases its frame after 30 s hidden and loads afresh when shown", async () => {
    vi.useFakeTimers();
    const el = await mount();
    await act(async () => newPreview("http://localhost:4000"));
    const id = wb().tabs.activeId as number;
    const frame = () => el.querySelector(`[data-tab-id="${id}"] iframe`);
    const first = frame();
    expect(first).not.toBeNull();
    await act(async () => useWorkbench.setState((s) => ({ tabs: { ...s.tabs, activeId: null } })));
    await act(async () => void vi.advanceTimersByTime(29999));
    expect(frame()).toBe(first);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(frame()).toBeNull();
    expect(el.textContent).toContain("Preview suspended");
    await act(async () => useWorkbench.setState((s) => ({ tabs: { ...s.tabs, activeId: id } })));
    expect(frame()).not.toBeNull();
    expect(frame()).not.toBe(first);
  });
});

describe("a page inside a frame", () => {
  it("stays inert even when the shell's values are there", async () => {
    const { isInert, setTransport } = await import("../../src/frame/bridge");
    setTransport(null);
    const w = window as unknown as { __VORN__?: unknown };
    w.__VORN__ = { token: "t", label: "main" };
    try {
      expect(isInert()).toBe(false);
      const top = Object.getOwnPropertyDescriptor(window, "top");
      Object.defineProperty(window, "top", { configurable: true, get: () => ({}) });
      try {
        expect(isInert()).toBe(true);
      } finally {
        if (top) Object.defineProperty(window, "top", top);
      }
    } finally {
      delete w.__VORN__;
    }
  });
});
