// Terminal panes in the real program, through the test-only hook of test builds.

// Calls a function of the hook in the page: term(s, "text", 1001) -> __VORN_TEST__.terminal.text(1001).
export function term(s, fn, ...args) {
  return s.execute(`const [fn, args] = arguments; return window.__VORN_TEST__.terminal[fn](...args);`, [fn, args]);
}

export function termAsync(s, fn, ...args) {
  return s.executeAsync(
    `const [fn, args, done] = arguments;
     Promise.resolve(window.__VORN_TEST__.terminal[fn](...args)).then(done, (e) => done({ error: String(e) }));`,
    [fn, args],
  );
}

export async function waitHook(s) {
  await s.waitFor(() => s.execute("return !!(window.__VORN_TEST__ && window.__VORN_TEST__.terminal)"));
}

// Waits until the pane's text matches; answers the text.
export async function waitText(s, leafId, pattern, { timeout = 20000, lines = 400 } = {}) {
  let last = "";
  try {
    return await s.waitFor(
      async () => {
        last = await term(s, "text", leafId, lines);
        return (typeof pattern === "string" ? last.includes(pattern) : pattern.test(last)) && last;
      },
      { timeout },
    );
  } catch {
    throw new Error(`pane ${leafId} never showed ${pattern}; it shows:\n${last}`);
  }
}

// Real key presses into the pane's renderer ("\n" is Enter).
// A renderer is shown a frame or two after its pane binds it, so the keys wait until it can take them.
export async function typeInto(s, leafId, text) {
  const found = await s.cmd("POST", "/element", {
    using: "css selector",
    value: `[data-leaf-id="${leafId}"] .xterm-helper-textarea`,
  });
  const id = Object.values(found)[0];
  const end = Date.now() + 5000;
  for (;;) {
    try {
      return await s.cmd("POST", `/element/${id}/value`, { text: text.replace(/\n/g, "\uE007") });
    } catch (e) {
      if (!/not interactable/.test(e.message) || Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// Waits until the shell of the pane sits at its prompt, ready for keys.
export async function waitPrompt(s, leafId) {
  await s.waitFor(async () => (await term(s, "cwd", leafId)) !== null, { timeout: 20000 });
}

// Runs act, then waits until the pane's shell has drawn its next prompt: the integration marks the
// end of every prompt, whatever the prompt looks like.
export async function afterNextPrompt(s, leafId, act, { timeout = 30000 } = {}) {
  const before = await term(s, "prompts", leafId);
  await act();
  await s.waitFor(async () => (await term(s, "prompts", leafId)) > before, { timeout });
}

// Where a cell of the pane's viewport lies in the window: its left, top, width and height.
export function cellBox(s, leafId, col, row) {
  return s.execute(
    `const [id, col, row] = arguments;
     const el = document.querySelector('[data-leaf-id="' + id + '"] .xterm-screen');
     const cell = window.__VORN_TEST__.terminal.cell(id);
     if (!el || !cell) return null;
     const r = el.getBoundingClientRect();
     return { x: r.left + col * cell.width, y: r.top + row * cell.height, width: cell.width, height: cell.height };`,
    [leafId, col, row],
  );
}

// The leaf whose pane holds the keyboard focus, or 0.
export function focusedLeaf(s) {
  return s.execute(`return Number(document.activeElement?.closest("[data-leaf-id]")?.dataset.leafId ?? 0);`);
}

// A person clicks into a pane that does not have the focus, again while a click lands before the
// pane can take it.
export async function clickIntoPane(s, leaf) {
  await s.waitFor(
    async () => {
      if ((await focusedLeaf(s)) === leaf) return true;
      const pane = await s.rect(`[data-leaf-id="${leaf}"]`);
      await s.clickAt({ x: pane.cx, y: pane.cy });
      return false;
    },
    { interval: 250 },
  );
}

// A new command-block tab running the shell whose path ends with `shellName`; answers its leaf id.
export async function openBlockTab(s, shellName) {
  const shells = JSON.parse((await s.invoke("pty_list_shells")).body);
  await s.writePref("terminalShell", shells.find((e) => e.path.endsWith(`/${shellName}`)).path);
  await s.click(".wb-newtab");
  await s.waitFor(() => s.execute(`return document.querySelectorAll(".wb-menu").length === 1;`));
  await s.execute(`[...document.querySelectorAll(".wb-menu .wb-menuitem")].find((b) => b.textContent.startsWith("Blocks")).click(); return true;`);
  return s.waitFor(() => s.execute(`return Number(document.querySelector(".wb-tabview:not([hidden]) .wb-leaf")?.dataset.leafId ?? 0);`));
}

// The block input bar of the shown tab: its text as drawn, without the placeholder and the ghost.
export function inputBarText(s) {
  return s.execute(`return [...document.querySelectorAll(".wb-tabview:not([hidden]) .ib-bar .cm-line")].map((l) => {
    const c = l.cloneNode(true);
    c.querySelectorAll(".cm-placeholder, .cm-ghost").forEach((e) => e.remove());
    return c.textContent;
  }).join("\\n");`);
}

// What the person waits for before typing into the bar: the caret in it, and the bar editable.
export function inputBarReady(s) {
  return s.waitFor(() => s.execute(`const a = document.activeElement; return !!a?.closest(".wb-tabview:not([hidden]) .ib-bar") && !a.closest(".ib-row-busy");`));
}

// Keys pressed one by one into whatever has the focus.
export function pressKeys(s, list) {
  return s.actions([{ type: "key", id: "keyboard", actions: list.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
}
