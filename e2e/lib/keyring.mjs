// A private D-Bus session with an unlocked gnome-keyring on it, for a program whose API keys must
// reach a real Secret Service. Nothing is started on demand: only this keyring owns the name.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function firstLine(stream, timeout) {
  return new Promise((ok, fail) => {
    let text = "";
    const timer = setTimeout(() => fail(new Error("dbus-daemon printed no address")), timeout);
    stream.on("data", (d) => {
      text += d;
      const nl = text.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        ok(text.slice(0, nl).trim());
      }
    });
  });
}

export async function startKeyring() {
  const root = mkdtempSync(join(tmpdir(), "vorn-keyring-"));
  for (const d of ["home", "data", "run"]) mkdirSync(join(root, d));
  chmodSync(join(root, "run"), 0o700);
  writeFileSync(
    join(root, "bus.conf"),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${join(root, "bus")}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`,
  );
  const bus = spawn("dbus-daemon", [`--config-file=${join(root, "bus.conf")}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await firstLine(bus.stdout, 10000);
  const env = {
    ...process.env,
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_RUNTIME_DIR: join(root, "run"),
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
  keyring.stdin.end("vorn-e2e-password");
  const owned = () => {
    try {
      const out = execFileSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { env, encoding: "utf8" },
      );
      return out.includes("boolean true");
    } catch {
      return false;
    }
  };
  const end = Date.now() + 15000;
  while (!owned()) {
    if (Date.now() > end) throw new Error("gnome-keyring-daemon did not take org.freedesktop.secrets");
    await sleep(50);
  }
  return {
    // What the program needs to reach this keyring.
    env: { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: join(root, "run") },
    // The secret stored under an item's attributes, or null.
    lookup(attributes) {
      try {
        return execFileSync("secret-tool", ["lookup", ...Object.entries(attributes).flat()], { env, encoding: "utf8" });
      } catch {
        return null;
      }
    },
    stop() {
      keyring.kill();
      bus.kill();
      rmSync(root, { recursive: true, force: true });
    },
  };
}
