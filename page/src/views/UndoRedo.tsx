import { useStore, useStoreInstance } from "../store";

const button = "flex h-7 w-8 items-center justify-center rounded bg-panel-800 text-ink-200 hover:bg-panel-700 disabled:opacity-40 disabled:hover:bg-panel-800 max-[960px]:w-7";

/** Undo and redo, each usable only when the history has something for it, and named after the edit it would take back or bring back. */
export function UndoRedo() {
  const store = useStoreInstance();
  const history = useStore((s) => s.history);
  const sides = [
    { verb: "Undo", edit: history.undoDescription, can: history.canUndo, keys: "Ctrl+Z", arrow: "M5 3 L2 6 L5 9 M2 6 H9 A3 3 0 0 1 9 12 H6", run: () => store.undo() },
    { verb: "Redo", edit: history.redoDescription, can: history.canRedo, keys: "Ctrl+Shift+Z", arrow: "M9 3 L12 6 L9 9 M12 6 H5 A3 3 0 0 0 5 12 H8", run: () => store.redo() },
  ];
  return (
    <div className="flex shrink-0 gap-1">
      {sides.map((side) => (
        <HistoryButton key={side.verb} testId={side.verb.toLowerCase()} {...side} onClick={() => void side.run()} />
      ))}
    </div>
  );
}

function HistoryButton(props: { testId: string; verb: string; edit: string; can: boolean; keys: string; arrow: string; onClick: () => void }) {
  const name = props.edit !== "" ? `${props.verb}: ${props.edit}` : props.verb;
  return (
    <button
      data-testid={props.testId}
      aria-label={name}
      title={props.can ? `${name} (${props.keys})` : `Nothing to ${props.verb.toLowerCase()}`}
      disabled={!props.can}
      className={button}
      onClick={props.onClick}
    >
      <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden>
        <path d={props.arrow} stroke="currentColor" strokeWidth="1.5" fill="none" />
      </svg>
    </button>
  );
}
