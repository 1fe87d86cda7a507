import { useStore, useStoreInstance } from "../store";

/** Short messages: every refused action, and notes such as "Nothing to undo". */
export function Toasts() {
  const store = useStoreInstance();
  const toasts = useStore((s) => s.toasts);
  return (
    <div className="pointer-events-none fixed right-3 bottom-3 z-40 flex w-[300px] flex-col gap-1.5" role="status" aria-live="polite">
      {toasts.map((t) => (
        <button
          key={t.id}
          data-testid="toast"
          data-kind={t.kind}
          onClick={() => store.dismissToast(t.id)}
          className={`pointer-events-auto rounded-md border px-3 py-2 text-left text-xs shadow-lg shadow-black/50 ${
            t.kind === "error" ? "border-red-400/60 bg-[#3a1720] text-red-100" : "border-panel-600 bg-panel-800 text-ink-100"
          }`}
        >
          {t.message}
        </button>
      ))}
    </div>
  );
}
