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

// A private session bus: its address, a runtime folder, and its end.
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
  const bus = spawn("dbus-daemon", [`--config-file=${join(root, "bus.conf")}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await firstLine(bus.stdout, 10000);
  return {
    root,
    address,
    runtime,
    stop() {
      bus.kill();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function startKeyring() {
  const bus = await startBus();
  const { root, address, runtime } = bus;
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime, HOME: join(root, "home"), XDG_DATA_HOME: join(root, "data") };
  mkdirSync(env.HOME);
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
    // What the program needs to reach this keyring.
    env: { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime },
    async lookup(attrs) {
      const r = await run("secret-tool", ["lookup", ...Object.entries(attrs).flat()], env);
      return r.code === 0 ? r.out : null;
    },
    async stop() {
      keyring.kill();
      bus.stop();
    },
  };
}
