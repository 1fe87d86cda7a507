import { useEffect, useRef } from "react";
import { useStore, useStoreInstance } from "../store";

/** A message that needs an answer, such as the modulation limit. */
export function Alert() {
  const store = useStoreInstance();
  const alert = useStore((s) => s.alert);
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (alert) ok.current?.focus();
  }, [alert]);
  if (!alert) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" onClick={() => store.dismissAlert()}>
      <div
        role="alertdialog"
        aria-labelledby="alert-title"
        aria-describedby="alert-message"
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.key === "Escape" && store.dismissAlert()}
        className="w-[340px] rounded-lg border border-panel-600 bg-panel-850 p-4 shadow-2xl shadow-black/70"
      >
        <h2 id="alert-title" className="mb-2 text-sm font-bold text-ink-100">
          {alert.title}
        </h2>
        <p id="alert-message" className="mb-4 text-xs leading-relaxed text-ink-200">
          {alert.message}
        </p>
        <div className="flex justify-end">
          <button ref={ok} onClick={() => store.dismissAlert()} className="h-7 rounded bg-accent px-4 text-xs font-semibold text-panel-950">
            OK
          </button>
        </div>
      </div>
    </div>
  );
}
