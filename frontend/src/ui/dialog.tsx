// The modal confirmation dialog: one question at a time; a newer question cancels an older one.
import { useEffect, useRef } from "react";
import { create } from "zustand";

export interface ConfirmSpec {
  title: string;
  message: string;
  confirm: string;
  cancel: string;
  // Listed under the message: what the confirmation acts on.
  items?: string[];
}

interface PendingDialog {
  spec: ConfirmSpec;
  resolve: (ok: boolean) => void;
}

export const useDialog = create<{ dialog: PendingDialog | null }>(() => ({ dialog: null }));

// Shows the dialog; resolves true when the user confirms.
export function confirmDialog(spec: ConfirmSpec): Promise<boolean> {
  return new Promise((resolve) => {
    useDialog.getState().dialog?.resolve(false);
    useDialog.setState({
      dialog: {
        spec,
        resolve: (ok) => {
          useDialog.setState({ dialog: null });
          resolve(ok);
        },
      },
    });
  });
}

export function ConfirmDialog() {
  const dialog = useDialog((s) => s.dialog);
  const confirmRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!dialog) return;
    confirmRef.current?.focus();
  }, [dialog]);
  useEscape(dialog ? () => dialog.resolve(false) : null);
  if (!dialog) return null;
  const { spec } = dialog;
  return (
    <div className="wb-overlay" onMouseDown={(e) => e.target === e.currentTarget && dialog.resolve(false)}>
      <div className="wb-dialog" role="alertdialog" aria-modal="true" aria-labelledby="wb-dialog-title">
        <h2 id="wb-dialog-title">{spec.title}</h2>
        <p>{spec.message}</p>
        {spec.items?.length ? (
          <ul className="wb-dialog-items">
            {spec.items.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
        ) : null}
        <div className="wb-dialog-buttons">
          <button type="button" className="wb-btn" onClick={() => dialog.resolve(false)}>
            {spec.cancel}
          </button>
          <button ref={confirmRef} type="button" className="wb-btn wb-btn-danger" onClick={() => dialog.resolve(true)}>
            {spec.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}

// Escape anywhere in the window calls onEscape (while it is set) and goes no further, so a dialog
// closes without the key reaching a terminal below it.
export function useEscape(onEscape: (() => void) | null): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  const on = onEscape !== null;
  useEffect(() => {
    if (!on) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      latest.current?.();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [on]);
}
