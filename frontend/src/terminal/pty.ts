// The client of one back-end terminal session: pty_open with its two channels, raw-body writes,
// resizes and one close.
import { Channel } from "../frame/bridge";
import { ptyClose, ptyOpen, ptyResize, ptyWrite } from "../frame/calls";
import { terminalPrefs } from "./prefs";

export interface PtyHandle {
  id: number;
  // The shell program asked for (the preference at the open), or null for the default shell.
  shell: string | null;
  write(text: string | Uint8Array): void;
  resize(cols: number, rows: number): void;
  close(): void;
}

export async function openPty(
  o: { cols: number; rows: number; cwd: string | null; blocks: boolean; markKey: string; private: boolean },
  onData: (bytes: Uint8Array, taken: () => void) => void,
  onExit: (code: number | null) => void,
): Promise<PtyHandle> {
  // Paced: the back end sends more once the renderer has parsed what it has, so a flooding session
  // cannot fill the page faster than it draws and bury the other panes' output.
  const data: Channel<Uint8Array> = new Channel<Uint8Array>(
    (bytes) => onData(bytes, () => data.consumed(bytes.length)),
    { paced: true },
  );
  const exit = new Channel<number | null>();
  const detach = () => {
    data.close();
    exit.close();
  };
  exit.onmessage = (code) => {
    detach();
    onExit(typeof code === "number" ? code : null);
  };
  const shell = terminalPrefs().terminalShell.trim();
  let id: number;
  try {
    id = await ptyOpen({ ...o, shell: shell === "" ? null : shell, onData: data, onExit: exit });
  } catch (e) {
    detach();
    throw e;
  }
  let closed = false;
  return {
    id,
    shell: shell === "" ? null : shell,
    write: (text) => {
      ptyWrite(id, text).catch(() => {});
    },
    resize: (cols, rows) => {
      ptyResize(id, cols, rows).catch(() => {});
    },
    close: () => {
      if (closed) return;
      closed = true;
      ptyClose(id).catch(() => {});
      detach();
    },
  };
}
