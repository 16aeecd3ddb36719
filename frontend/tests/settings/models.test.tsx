// The Models page: masked keys, the server probe and voice input.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, test } from "vitest";

import { maskKey, ProbeButton } from "../../src/settings/models";
import { installMemoryBridge } from "../memory-bridge";
import { flush } from "../shell-fakes";
import { $, button, choose, click, mountSettings, row } from "./mount";

test.each([
  ["", ""],
  ["abcd", "••••"],
  ["12345678", "••••••••"],
  ["sk-123456789", "sk-1••••••••6789"],
])("the key %j shows as %j", (key, shown) => expect(maskKey(key)).toBe(shown));

describe("Test", () => {
  test.each<[string, () => unknown, string]>([
    ["a server that answers", () => 200, "Reachable — server responded."],
    ["no answer", () => 0, "Could not reach the server."],
    ["a refused probe", () => Promise.reject("blocked"), "Could not reach the server."],
  ])("%s", async (_what, answer, shown) => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const bridge = installMemoryBridge().on("lm_ping", () => held.then(answer));
    const el = document.body.appendChild(document.createElement("div"));
    const root = createRoot(el);
    await act(async () => root.render(<ProbeButton baseUrl="http://127.0.0.1:1234/v1" />));
    await click(button(el, "Test"));
    expect(el.textContent).toBe("TestTesting…");
    await act(async () => {
      release();
      await flush();
    });
    expect(el.textContent).toBe(`Test${shown}`);
    expect(bridge.calls.map((c) => c.args)).toEqual([{ baseUrl: "http://127.0.0.1:1234/v1" }]);
    act(() => root.unmount());
    el.remove();
  });
});

test("the window opened on the connections tab shows Models; voice input shows the box of its provider", async () => {
  const { el, stored } = await mountSettings("connections");
  expect($(el, ".st-page-head h1").textContent).toBe("Models");
  expect(() => row(el, "Model")).toThrow();
  await choose($(row(el, "Provider"), "select") as HTMLSelectElement, "groq");
  expect(($(row(el, "Model"), "input") as HTMLInputElement).value).toBe("whisper-large-v3-turbo");
  await choose($(row(el, "Provider"), "select") as HTMLSelectElement, "whispercpp");
  expect(($(row(el, "Base URL"), "input") as HTMLInputElement).value).toBe("http://127.0.0.1:8080");
  expect(stored().sttProvider).toBe("whispercpp");
});
