// The vim key map: ":w" saves, ":q" closes the tab, ":wq" and ":x" save then close; the arrow keys
// move like h, j, k and l in normal and visual mode. Each editor view names its own save and close.
import { Vim, getCM, vim } from "@replit/codemirror-vim";
import type { Extension } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";

export interface VimActions {
  save(): Promise<unknown>;
  close(): void;
}

const actions = new WeakMap<EditorView, VimActions>();

export function setVimActions(view: EditorView, a: VimActions | null): void {
  if (a) actions.set(view, a);
  else actions.delete(view);
}

type CM = { cm6: EditorView };
const of = (cm: CM) => actions.get(cm.cm6);

let defined = false;
function define(): void {
  if (defined) return;
  defined = true;
  Vim.defineEx("write", "w", (cm: CM) => void of(cm)?.save());
  Vim.defineEx("quit", "q", (cm: CM) => of(cm)?.close());
  const saveThenClose = (cm: CM) => {
    const a = of(cm);
    if (a) void a.save().then((saved) => saved !== false && a.close());
  };
  Vim.defineEx("wq", "wq", saveThenClose);
  Vim.defineEx("xit", "x", saveThenClose);
  for (const mode of ["normal", "visual"]) {
    Vim.noremap("<Left>", "h", mode);
    Vim.noremap("<Down>", "j", mode);
    Vim.noremap("<Up>", "k", mode);
    Vim.noremap("<Right>", "l", mode);
  }
}

export function vimMode(): Extension {
  define();
  return vim();
}

export { getCM };
