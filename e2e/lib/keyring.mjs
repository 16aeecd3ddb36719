// A private session bus for one test, alone or with an unlocked gnome-keyring: the real secret
// service, reachable only by the processes given its address.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function firstLine(stream, limitMs) {
  return new Promise((ok, fail) => {
    let buf = "";
    const timer = setTimeout(() => fail(new Error("no bus address")), limitMs);
    stream.on("data", (d) => {
      buf += d;
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        ok(buf.slice(0, nl).trim());
      }
    });
  });
}

async function run(cmd, args, env) {
  return new Promise((ok) => {
    const p = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    p.on("exit", (code) => ok({ code, out }));
  });
}

// A private session bus: its address, a runtime folder, and its end. kill() ends the daemon alone,
// as a bus goes away under its users; restart() brings one back at the same address.
export async function startBus() {
  const root = mkdtempSync(join(tmpdir(), "vorn-bus-"));
  const runtime = join(root, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const socket = join(root, "bus");
  writeFileSync(
    join(root, "bus.conf"),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${socket}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
`,
  );
  let bus;
  const launch = () => {
    bus = spawn("dbus-daemon", [`--config-file=${join(root, "bus.conf")}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
    return firstLine(bus.stdout, 10000);
  };
  const address = await launch();
  const kill = () => {
    const b = bus;
    b.kill();
    return new Promise((r) => (b.exitCode !== null || b.signalCode !== null ? r() : b.once("exit", r)));
  };
  return {
    root,
    address,
    runtime,
    kill,
    async restart() {
      await kill();
      await launch();
    },
    stop() {
      bus.kill();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// gnome-keyring's secret service on a bus, its login keyring unlocked by a test password, in a
// home of its own.
export async function startKeyringOn(bus) {
  const { root, address, runtime } = bus;
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime, HOME: join(root, "home"), XDG_DATA_HOME: join(root, "data") };
  mkdirSync(env.HOME, { recursive: true });
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
  keyring.stdin.end("vorn-test-password");
  // The secret service is up once a lookup answers (found or not).
  const end = Date.now() + 15000;
  for (;;) {
    const r = await run("secret-tool", ["search", "--all", "target", "probe"], env);
    if (r.code === 0 || r.code === 1) break;
    if (Date.now() > end) throw new Error("the keyring did not start");
    await sleep(100);
  }
  return {
    async lookup(attrs) {
      const r = await run("secret-tool", ["lookup", ...Object.entries(attrs).flat()], env);
      return r.code === 0 ? r.out : null;
    },
    stop() {
      keyring.kill();
    },
  };
}

// The desktop's notification service on a bus (lib/notify-service.py): the notifications it was
// asked to show, in order, and its end.
export async function startNotifications(bus) {
  const shown = [];
  const service = spawn(new URL("notify-service.py", import.meta.url).pathname, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise((ready, fail) => {
    let buf = "";
    service.once("exit", () => fail(new Error("the notification service ended")));
    service.stdout.on("data", (d) => {
      buf += d;
      for (let nl = buf.indexOf("\n"); nl >= 0; nl = buf.indexOf("\n")) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        if (line === "ready") ready();
        else shown.push(JSON.parse(line));
      }
    });
  });
  return {
    shown,
    stop() {
      service.kill();
    },
  };
}

export async function startKeyring() {
  const bus = await startBus();
  const keyring = await startKeyringOn(bus);
  return {
    // What the program needs to reach this keyring.
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_RUNTIME_DIR: bus.runtime },
    lookup: keyring.lookup,
    async stop() {
      keyring.stop();
      bus.stop();
    },
  };
}
