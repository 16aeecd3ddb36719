// The bottom-right toaster: error, warning and plain toasts, each with an optional description and
// one action button; a toast with a fixed id replaces an earlier one with that id.
import type { ReactNode } from "react";
import { create } from "zustand";
import { clock } from "../lib/clock";

export interface ToastAction {
  label: string;
  run(): void;
}

export interface Toast {
  id: string;
  kind: "error" | "warning" | "plain";
  text: string;
  description?: string;
  action?: ToastAction;
  icon?: ReactNode;
}

export interface ToastMore {
  description?: string;
  action?: ToastAction;
  icon?: ReactNode;
  // How long it stays, in ms; absent means the kind's own time.
  duration?: number;
}

export const useToasts = create<{ toasts: Toast[] }>(() => ({ toasts: [] }));

let toastSeq = 0;

export function toast(text: string, kind: Toast["kind"] = "plain", id?: string, more: ToastMore = {}): void {
  const tid = id ?? `t${++toastSeq}`;
  const { duration, ...shown } = more;
  const t: Toast = { id: tid, kind, text, ...shown };
  useToasts.setState((s) => ({ toasts: [...s.toasts.filter((x) => x.id !== tid), t] }));
  clock.after(duration ?? (kind === "error" ? 8000 : 5000), () => useToasts.setState((s) => ({ toasts: s.toasts.filter((x) => x !== t) })));
}

export function dismissToast(id: string): void {
  useToasts.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

export function Toaster() {
  const toasts = useToasts((s) => s.toasts);
  return (
    <div className="wb-toaster" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`wb-toast wb-toast-${t.kind}`} data-toast-id={t.id} onClick={() => dismissToast(t.id)}>
          <div className="wb-toast-text">
            {t.icon ? <span className="wb-toast-icon">{t.icon}</span> : null}
            {t.text}
          </div>
          {t.description ? <div className="wb-toast-desc">{t.description}</div> : null}
          {t.action ? (
            <button
              type="button"
              className="wb-btn wb-toast-action"
              onClick={(e) => {
                e.stopPropagation();
                dismissToast(t.id);
                t.action?.run();
              }}
            >
              {t.action.label}
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}
