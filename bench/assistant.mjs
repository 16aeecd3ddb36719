// Assistant timings in the real program, each against a peer measured in the same run:
// - Enter to the first token painted in the chat window, against the proxy's first chunk of that
//   token reaching the page (goal: painted within one frame of it); and Enter pressed on the X
//   keyboard until that token is on the X screen, against the same chunk;
// - streaming a 200 KB markdown answer with code blocks: the frame time p99 while it streams, and
//   the page's busy time against rendering the finished text once;
// - switching to a stored session of 500 messages until painted, against an idle frame.
// Run under a display: xvfb-run -a node bench/assistant.mjs (VORN_BINARY names a test-hook build).
import { startFakeModel } from "../tests/fake-model/server.mjs";
import { startVorn } from "../e2e/lib/driver.mjs";
import { windowId } from "../e2e/lib/screen.mjs";
import { xdotool } from "../e2e/lib/xwindow.mjs";
import { openProbe } from "./screen.mjs";

const ROUNDS = Number(process.env.VORN_BENCH_ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (name, ours, peer, peerName, unit = "ms") =>
  console.log(
    `${name.padEnd(40)} ours ${ours.toFixed(1).padStart(8)} ${unit}   ${peerName} ${peer.toFixed(1).padStart(8)} ${unit}   ratio ${(ours / peer).toFixed(2)}   difference ${(ours - peer).toFixed(1)} ${unit}`,
  );

// The page's busy time: gaps in a message ping-pong that runs whenever the page is idle.
const busyMeter = `const busyMeter = () => {
  const ch = new MessageChannel();
  let last = performance.now(), busy = 0, on = true;
  ch.port1.onmessage = () => {
    const now = performance.now();
    if (now - last > 1) busy += now - last;
    last = now;
    if (on) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);
  return () => { on = false; return busy; };
};`;

function markdownAnswer(bytes) {
  const parts = [];
  let n = 0;
  for (let i = 0; n < bytes; i++) {
    const p =
      i % 5 === 4
        ? "```ts\n" + Array.from({ length: 12 }, (_, j) => `const value${j} = compute(${j}, "item-${i}") + offset * ${j};`).join("\n") + "\n```\n\n"
        : i % 5 === 3
          ? Array.from({ length: 6 }, (_, j) => `- point ${j} of section ${i}, with **bold** text and \`code\` inline`).join("\n") + "\n\n"
          : `## Section ${i}\n\nThis paragraph explains part ${i} of the answer in plain words, with a [link](https://example.com/${i}) and some *emphasis* so the renderer has inline work to do.\n\n`;
    parts.push(p);
    n += p.length;
  }
  // Words found nowhere else in the answer: once they show, all of it does.
  return parts.join("") + "That is the whole answer.\n";
}

const chunked = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

const fake = await startFakeModel();

// The program with the assistant's panel open, talking to the fake model.
async function startAssistant() {
  const vorn = await startVorn();
  const s = vorn.session;
  for (const [k, v] of [
    ["lmstudioBaseURL", fake.baseURL],
    ["lmstudioModelId", "fake-model"],
    ["defaultModelId", "lmstudio-local"],
  ])
    await s.writePref(k, v);
  await s.waitFor(() => s.execute("return !!window.__VORN_TEST__?.assistant && !!document.querySelector('.ai-status-btn');"));
  await s.execute(`document.querySelector('.ai-status-btn').click();`);
  await s.waitFor(() => s.execute("return !!document.querySelector('.ai-panel:not([hidden]) .ai-input');"));
  return vorn;
}

const vorn = await startAssistant();
const s = vorn.session;
try {
  const send = (text) => `
    const input = document.querySelector(".ai-input");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(input, ${JSON.stringify(text)});
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => requestAnimationFrame(r));
    const t0 = performance.now();
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));`;

  // ---- Enter to first token painted vs the first chunk of the token reaching the page
  const paint = [];
  const chunk = [];
  for (let i = 0; i < ROUNDS; i++) {
    const token = `tok${i}x${Date.now() % 1000}`;
    fake.queue({ text: [token, " and the rest of the answer"] });
    const r = await s.executeAsync(`
      const done = arguments[0];
      (async () => {
        const rx = window.__VORN_RX__;
        let tChunk = null;
        const want = ${JSON.stringify(token)};
        window.__VORN_RX__ = { ...rx, j(id, v) {
          if (tChunk === null && v && v.kind === "chunk" && new TextDecoder().decode(Uint8Array.from(v.bytes)).includes(want)) tChunk = performance.now();
          return rx.j(id, v);
        } };
        ${send("first token " + i)}
        const check = () => {
          if ([...document.querySelectorAll(".ai-mini .ai-msg-assistant")].some((e) => e.textContent.includes(want))) {
            window.__VORN_RX__ = rx;
            done({ paint: performance.now() - t0, chunk: tChunk - t0 });
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      })();`);
    paint.push(r.paint);
    chunk.push(r.chunk);
    await s.waitFor(() => s.execute("return !!document.querySelector('.ai-send:not(.ai-stop)');"));
  }
  line("Enter to first token painted", median(paint), median(chunk), "first chunk in page");

  // ---- a 200 KB markdown answer: frame times while streaming, busy time against rendering once
  const answer = markdownAnswer(200 * 1024);
  // The stream counts until its last words are painted: an answer that renders behind the stream
  // is timed until it has caught up.
  const lastWords = "That is the whole answer.";
  fake.queue({ text: chunked(answer, 120), delayMs: 1 });
  const stream = await s.executeAsync(`
    const done = arguments[0];
    ${busyMeter}
    (async () => {
      const frames = [];
      let last = performance.now();
      let streaming = true;
      const tick = () => { const now = performance.now(); frames.push(now - last); last = now; if (streaming) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      const stop = busyMeter();
      ${send("long answer")}
      const wait = () => {
        if (document.querySelector(".ai-send:not(.ai-stop)") && document.querySelector(".ai-mini .ai-msg-assistant:last-of-type")?.textContent.includes(${JSON.stringify(lastWords)})) {
          streaming = false;
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const busy = stop();
            const sorted = frames.slice(2).sort((a, b) => a - b);
            done({ p99: sorted[Math.floor(sorted.length * 0.99)] ?? 0, busy, total: performance.now() - t0 });
          }));
        } else setTimeout(wait, 20);
      };
      wait();
    })();`);
  // Rendered once in a program of its own: on this page every block of the answer is parsed already.
  // A short answer there first brings up its chat window, as the rounds above did here.
  const other = await startAssistant();
  fake.queue({ text: ["a short answer"] });
  await other.session.executeAsync(`const done = arguments[0]; (async () => { ${send("short answer")} })().then(() => done(true));`);
  await other.session.waitFor(() => other.session.execute("return !!document.querySelector('.ai-mini .ai-msg-assistant') && !!document.querySelector('.ai-send:not(.ai-stop)');"));
  const once = await other.session.executeAsync(`
    const done = arguments[0];
    ${busyMeter}
    (async () => {
      const hook = window.__VORN_TEST__.assistant;
      const id = await hook.seedSession([]);
      await hook.switchSession(id);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const stop = busyMeter();
      hook.setMessages([
        { id: "u", role: "user", parts: [{ type: "text", text: "long answer" }] },
        { id: "a", role: "assistant", parts: [{ type: "text", text: ${JSON.stringify(answer)} }] },
      ]);
      const wait = () => {
        if (document.querySelector(".ai-mini .ai-msg-assistant")?.textContent.includes("Section")) requestAnimationFrame(() => requestAnimationFrame(() => done({ busy: stop() })));
        else requestAnimationFrame(wait);
      };
      wait();
    })();`).finally(() => other.stop());
  line("200 KB answer: frame time p99 streaming", stream.p99, 32, "goal");
  line("200 KB answer: busy time", stream.busy, once.busy, "rendered once");

  // ---- switching to a session of 500 messages vs an idle frame
  const messages = Array.from({ length: 500 }, (_, i) =>
    i % 2 === 0
      ? { id: `u${i}`, role: "user", parts: [{ type: "text", text: `question ${i} about the build` }] }
      : { id: `a${i}`, role: "assistant", parts: [{ type: "text", text: `Answer ${i}: run \`make test\` and then look at **item ${i}**.\n\n- one\n- two` }] },
  );
  const switches = [];
  const idle = [];
  for (let i = 0; i < ROUNDS; i++) {
    const r = await s.executeAsync(`
      const [messages, done] = arguments;
      (async () => {
        const hook = window.__VORN_TEST__.assistant;
        const back = hook.activeId();
        const id = await hook.seedSession(messages);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const i0 = performance.now();
        await new Promise((r) => requestAnimationFrame(r));
        const idle = performance.now() - i0;
        const t0 = performance.now();
        hook.switchSession(id);
        const check = () => {
          const last = [...document.querySelectorAll(".ai-mini .ai-msg-assistant")].at(-1);
          if (last?.textContent.includes("Answer 499")) requestAnimationFrame(() => done({ t: performance.now() - t0, idle, back }));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      })();`, [messages]);
    switches.push(r.t);
    idle.push(r.idle);
    await s.executeAsync(`const [id, done] = arguments; window.__VORN_TEST__.assistant.switchSession(id).then(() => done(true));`, [r.back]);
  }
  line("switch to a 500-message session", median(switches), median(idle), "idle frame");

  // ---- the same on the X screen: the first token is a run of blocks in the answer's ink, in a new
  // empty session each round; the page tells when the token's chunk came in.
  const BLOCKS = "\u2588".repeat(12);
  const inkOf = () =>
    s.execute(
      `const text = arguments[0];
       const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
       for (let n = walker.nextNode(); n; n = walker.nextNode()) {
         const at = n.data.indexOf(text);
         if (at < 0 || !n.parentElement.closest(".ai-msg-assistant")) continue;
         const r = document.createRange();
         r.setStart(n, at);
         r.setEnd(n, at + text.length);
         const b = r.getBoundingClientRect();
         if (b.width === 0) continue;
         return { width: b.width, ink: getComputedStyle(n.parentElement).color.match(/\\d+/g).map(Number).slice(0, 3) };
       }
       return null;`,
      [BLOCKS],
    );
  const fresh = () => s.executeAsync(`const done = arguments[0]; const hook = window.__VORN_TEST__.assistant; hook.seedSession([]).then((id) => hook.switchSession(id)).then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
  const typeQuestion = (text) =>
    s.execute(
      `const input = document.querySelector(".ai-input");
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(input, arguments[0]);
       input.dispatchEvent(new Event("input", { bubbles: true }));
       input.focus();
       const rx = window.__VORN_RX__;
       window.__chunkIn = null;
       window.__VORN_RX__ = { ...rx, j(id, v) {
         if (window.__chunkIn === null && v && v.kind === "chunk" && new TextDecoder().decode(Uint8Array.from(v.bytes)).includes(${JSON.stringify(BLOCKS)})) {
           window.__chunkIn = performance.timeOrigin + performance.now();
           window.__VORN_RX__ = rx;
         }
         return rx.j(id, v);
       } };
       return true;`,
      [text],
    );
  await fresh();
  fake.queue({ text: [BLOCKS, " and the rest of the answer"] });
  await typeQuestion("a warm-up round");
  await s.execute(`document.querySelector(".ai-input").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return true;`);
  const { ink, width } = await s.waitFor(inkOf);
  await s.waitFor(() => s.execute("return !!document.querySelector('.ai-send:not(.ai-stop)');"));
  const win = windowId("main");
  xdotool("windowfocus", "--sync", win);
  const probe = openProbe(win);
  const screen = [];
  const chunkScreen = [];
  try {
    for (let i = 0; i < ROUNDS * 2; i++) {
      await fresh();
      fake.queue({ text: [BLOCKS, " and the rest of the answer"] });
      await typeQuestion("first token on screen " + i);
      const panel = await s.rect(".ai-mini");
      const a = await probe.seen(panel, ink, width * 0.8, { key: "Return", gap: 2, timeout: 5000 });
      const chunkIn = await s.execute("return window.__chunkIn;");
      if (a.end !== null) {
        screen.push(a.end - a.start);
        if (chunkIn) chunkScreen.push(a.end - chunkIn);
      }
      await s.waitFor(() => s.execute("return !!document.querySelector('.ai-send:not(.ai-stop)');"));
    }
  } finally {
    await probe.close();
  }
  line("Enter to first token on screen", median(screen), median(screen.map((t, i) => t - (chunkScreen[i] ?? 0))), "first chunk in page");
  line("first chunk in page to token on screen", median(chunkScreen), 1000 / 60, "one frame");
} finally {
  await vorn.stop();
  await fake.close();
}
