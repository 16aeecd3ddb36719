// The bottom-right toaster: error, warning and plain toasts; a toast with a fixed id replaces an
// earlier one with that id.
import { create } from "zustand";

export interface Toast {
  id: string;
  kind: "error" | "warning" | "plain";
  text: string;
}

export const useToasts = create<{ toasts: Toast[] }>(() => ({ toasts: [] }));

let toastSeq = 0;

export function toast(text: string, kind: Toast["kind"] = "plain", id?: string): void {
  const tid = id ?? `t${++toastSeq}`;
  useToasts.setState((s) => ({ toasts: [...s.toasts.filter((t) => t.id !== tid), { id: tid, kind, text }] }));
  setTimeout(() => dismissToast(tid), kind === "error" ? 8000 : 5000);
}

export function dismissToast(id: string): void {
  useToasts.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

export function Toaster() {
  const toasts = useToasts((s) => s.toasts);
  return (
    <div className="wb-toaster" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`wb-toast wb-toast-${t.kind}`} onClick={() => dismissToast(t.id)}>
          {t.text}
        </div>
      ))}
    </div>
  );
}
