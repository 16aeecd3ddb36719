// The self-update in the real windows against a loopback HTTPS release server with a certificate
// and a signing key made for the run: the prompt at start, a tampered package refused in the About
// tab, then the signed package installed over the program file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { openSettings, startVorn } from "../lib/driver.mjs";

const dir = mkdtempSync(join(tmpdir(), "vorn-update-"));
const out = new URL("../out/", import.meta.url);
const target = join(dir, "vorn-installed");
const good = Buffer.concat([randomBytes(300000), Buffer.from("new program")]);
let served = Buffer.concat([good, Buffer.from("!")]);
let server;
let vorn;
let s;
let main;

// A minisign key and prehashed signatures, in the files' own text.
const { publicKey, privateKey } = generateKeyPairSync("ed25519");
const keyId = randomBytes(8);
const rawPublic = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
const b64 = (b) => Buffer.from(b).toString("base64");
const publicFile = `untrusted comment: minisign public key\n${b64(Buffer.concat([Buffer.from("Ed"), keyId, rawPublic]))}\n`;
function signatureFile(data) {
  const sig = sign(null, createHash("blake2b512").update(data).digest(), privateKey);
  const comment = "timestamp:1700000000\tfile:vorn";
  const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
  return `untrusted comment: signature from minisign secret key\n${b64(Buffer.concat([Buffer.from("ED"), keyId, sig]))}\ntrusted comment: ${comment}\n${b64(global)}\n`;
}

before(async () => {
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")], { stdio: "ignore" });
  server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) }, (req, res) => {
    if (req.url === "/latest.json") {
      const base = `https://127.0.0.1:${server.address().port}`;
      res.end(JSON.stringify({ version: "0.9.0", notes: "Faster terminals.", platforms: { "linux-x86_64": { url: `${base}/vorn.bin`, signature: b64(signatureFile(good)) } } }));
    } else if (req.url === "/vorn.bin") {
      res.setHeader("content-length", served.length);
      res.end(served);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  writeFileSync(target, "old program", { mode: 0o755 });
  vorn = await startVorn({
    env: {
      VORN_TEST_UPDATER_ENDPOINT: `https://127.0.0.1:${server.address().port}/latest.json`,
      VORN_TEST_UPDATER_PUBKEY: b64(publicFile),
      VORN_TEST_UPDATER_CA: join(dir, "cert.pem"),
      VORN_TEST_UPDATER_TARGET: target,
    },
  });
  s = vorn.session;
  main = (await s.windowHandles())[0];
  mkdirSync(out, { recursive: true });
});
after(async () => {
  // The restarted program's web processes may still be writing their caches when it is stopped.
  await vorn?.stop({ keepHome: true });
  if (vorn) rmSync(vorn.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  server?.close();
  rmSync(dir, { recursive: true, force: true });
});

const text = (sel) => s.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [sel]);
const buttonNamed = (label) =>
  s.execute(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0]); if (b) b.setAttribute("data-e2e", "target"); return !!b;`, [label]);
async function press(label) {
  await s.waitFor(() => buttonNamed(label));
  await s.click('[data-e2e="target"]');
  await s.execute(`document.querySelector('[data-e2e="target"]')?.removeAttribute("data-e2e"); return true;`);
}

test("the prompt at start, a tampered package refused, then the signed one installed", async () => {
  await s.switchTo(main);
  await s.waitFor(async () => (await text(".up-dialog h2")) === "Vorn v0.9.0 is available");
  assert.equal(await text(".up-dialog .up-text"), "Faster terminals.");
  writeFileSync(new URL("update-prompt.png", out), await s.screenshot());
  await press("Later");
  await s.waitFor(async () => (await text(".up-dialog h2")) === null);

  await openSettings(s, main, "about");
  await press("Check for updates");
  await press("Install v0.9.0");
  await s.waitFor(async () => (await text(".up-about [role=alert]")) === "the update's signature does not match");
  await s.waitFor(() => buttonNamed("Check failed — retry"));
  assert.equal(readFileSync(target, "utf8"), "old program");

  served = good;
  await press("Check failed — retry");
  // This install restarts the program, so nothing more is asked of the page after the click.
  await s.waitFor(() => buttonNamed("Install v0.9.0"));
  await s.click('[data-e2e="target"]');
  await s.waitFor(async () => readFileSync(target).equals(good), { timeout: 30000 });
});
