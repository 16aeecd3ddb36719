// The desktop's session bus goes away under the running program and comes back at its address: the
// program keeps running, notifications and the keyring answer that the bus is not there, and use
// the bus again once it is back (twice over, so the connection made again is as harmless).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startVorn } from "../lib/driver.mjs";
import { startBus, startKeyringOn, startNotifications } from "../lib/keyring.mjs";

let bus;
let notifications;
let keyring;
let vorn;
let s;

before(async () => {
  bus = await startBus();
  notifications = await startNotifications(bus);
  keyring = await startKeyringOn(bus);
  // The test driver reads its settings over the bus too, and would end with it: its settings stay
  // in memory, and so do the program's, which inherits them.
  vorn = await startVorn({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_RUNTIME_DIR: bus.runtime, GSETTINGS_BACKEND: "memory" } });
  s = vorn.session;
  await s.waitFor(() => s.execute("return !!window.__VORN__;"));
});
after(async () => {
  await vorn?.stop();
  notifications?.stop();
  keyring?.stop();
  bus?.stop();
});

const notify = (title) => s.invoke("plugin:notification|notify", { options: { title, body: "b" } });
const setKey = (password) => s.invoke("secrets_set", { service: "vorn-ai", account: "bus-key", password });
const getKey = () => s.invoke("secrets_get", { service: "vorn-ai", account: "bus-key" });

async function bothWork(round) {
  assert.deepEqual(await notify(`round ${round}`), { ok: true, body: "null" });
  await s.waitFor(async () => notifications.shown.some((n) => n.summary === `round ${round}`));
  assert.deepEqual(await setKey(`sk-${round}`), { ok: true, body: "null" });
  assert.deepEqual(await getKey(), { ok: true, body: JSON.stringify(`sk-${round}`) });
}

async function busGoes() {
  notifications.stop();
  keyring.stop();
  await bus.kill();
  // Losing the bus used to end the whole program with its shells; give that the moment it took.
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await s.execute("return 1 + 1;"), 2, "the program still answers");
  assert.deepEqual(await notify("lost"), { ok: false, body: "The desktop's session bus is not available" });
  assert.deepEqual(await getKey(), { ok: false, body: "Couldn't access platform secure storage: The desktop's session bus is not available" });
}

async function busComesBack() {
  await bus.restart();
  notifications = await startNotifications(bus);
  keyring = await startKeyringOn(bus);
}

test("notifications and the keyring work on the bus the program started with", () => bothWork(1));

test("the bus goes: the program runs on and says the bus is not there; it comes back: both work again", async () => {
  await busGoes();
  await busComesBack();
  await bothWork(2);
});

test("the bus goes and comes back a second time", async () => {
  await busGoes();
  await busComesBack();
  await bothWork(3);
});
