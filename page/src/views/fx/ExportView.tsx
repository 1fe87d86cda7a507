import { useEffect, useRef, useState } from "react";
import { NUM_PATTERNS } from "../../bridge/events";
import { useStore } from "../../store";
import { MAX_BOUNCE_BARS, polymeterBars, useFx, useFxSlice } from "../../store/fx";
import { trackTextColour } from "../trackText";

const button = "h-6 rounded border border-panel-600 bg-panel-800 px-2 text-[11px] font-semibold text-ink-200 hover:bg-panel-700 disabled:opacity-40";
const field = "h-6 rounded border border-panel-700 bg-panel-950 px-1 text-[11px] tabular-nums text-ink-100";
// A count field without spin arrows, which WebKit draws over the digits of a
// narrow field: the arrow keys and the wheel still count up and down.
const countField = `${field} w-[44px] text-right [appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none`;
const heading = "text-[11px] font-semibold tracking-wide text-ink-400 uppercase";

/** Audio bounce (in its dialog) and MIDI files of the patterns. */
export function ExportView({ className = "" }: { className?: string }) {
  const [open, setOpen] = useState(false);
  const phase = useFx((s) => s.bounce.phase);
  return (
    <div className={`flex gap-6 p-2 text-[11px] ${className}`} data-testid="export">
      <div className="flex w-[180px] shrink-0 flex-col gap-2">
        <div className={heading}>Audio</div>
        <button type="button" className={button} onClick={() => setOpen(true)} data-testid="open-bounce">
          {phase === "running" || phase === "starting" || phase === "cancelling" ? "Bouncing…" : "Bounce…"}
        </button>
      </div>
      <MidiExport />
      {open && <BounceDialog onClose={() => setOpen(false)} />}
    </div>
  );
}

function PatternSelect({ value, onChange, label, allowAll = false }: { value: number; onChange: (v: number) => void; label: string; allowAll?: boolean }) {
  return (
    <select aria-label={label} className={`${field} w-[96px]`} value={value} onChange={(e) => onChange(Number(e.target.value))}>
      {allowAll && <option value={-1}>All patterns</option>}
      {Array.from({ length: NUM_PATTERNS }, (_, i) => (
        <option key={i} value={i}>
          Pattern {i + 1}
        </option>
      ))}
    </select>
  );
}

function MidiExport() {
  const fx = useFxSlice();
  const current = useStore((s) => s.transport.currentPatternIndex);
  const files = useFx((s) => s.midiFiles);
  const folder = useFx((s) => s.midiFolder);
  const [pattern, setPattern] = useState(current);
  const [loops, setLoops] = useState(1);
  const [name, setName] = useState("quaro_export");
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    await fx.exportMidi({ patternIndices: pattern < 0 ? [] : [pattern], numLoops: loops, fileName: name });
    setBusy(false);
  };
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-2" data-testid="midi-export">
      <div className={heading}>MIDI file</div>
      <div className="flex flex-wrap items-center gap-2">
        <PatternSelect label="MIDI pattern" value={pattern} onChange={setPattern} allowAll />
        <label className="flex items-center gap-1 text-ink-400">
          Loops
          <input aria-label="Loops" type="number" min={1} max={64} value={loops} onChange={(e) => setLoops(clampInt(e.target.value, 1, 64, loops))} className={countField} />
        </label>
        <input aria-label="MIDI file name" value={name} onChange={(e) => setName(e.target.value)} className={`${field} w-[140px]`} />
        <button type="button" className={button} disabled={busy} onClick={() => void run()} data-testid="export-midi">
          Export MIDI
        </button>
      </div>
      {files.length > 0 && folder !== "" && <SavedIn folder={folder} testId="midi-folder" />}
      {files.length > 0 && (
        <ul className="flex flex-col gap-0.5" aria-label="MIDI files">
          {files.map((f) => (
            <li key={`${f.patternIndex}-${f.filePath}`} className="flex gap-2" data-testid="midi-file">
              <span className="w-[64px] text-ink-400">Pattern {f.patternIndex + 1}</span>
              <span className="truncate font-mono text-ink-200 select-text" title={f.filePath}>
                {f.filePath}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** Where files were written, with a button that shows the folder in the system's file manager. */
function SavedIn({ folder, testId }: { folder: string; testId: string }) {
  const fx = useFxSlice();
  return (
    <div className="flex min-w-0 items-center gap-2" data-testid={testId} data-folder={folder}>
      <span className="shrink-0 text-ink-400">Saved in</span>
      <span className="min-w-0 break-all font-mono text-ink-200 select-text" title={folder}>
        {folder}
      </span>
      <button type="button" className={`${button} shrink-0`} onClick={() => void fx.showFolder(folder)} title="Open the folder in the file manager">
        Show folder
      </button>
    </div>
  );
}

function clampInt(text: string, lo: number, hi: number, fallback: number): number {
  const v = Math.trunc(Number(text));
  return Number.isFinite(v) ? Math.max(lo, Math.min(hi, v)) : fallback;
}

function BounceDialog({ onClose }: { onClose: () => void }) {
  const fx = useFxSlice();
  const bounce = useFx((s) => s.bounce);
  const tracks = useStore((s) => s.tracks);
  const current = useStore((s) => s.transport.currentPatternIndex);
  const [mode, setMode] = useState<"mix" | "stems">("mix");
  const [pattern, setPattern] = useState(current);
  // The whole cycle of the song's polymeter, so the loop joins seamlessly.
  const cycle = polymeterBars(tracks);
  const [bars, setBars] = useState(() => cycle ?? MAX_BOUNCE_BARS);
  const [name, setName] = useState("");
  // Track ids left out; every drum track is in by default.
  const [excluded, setExcluded] = useState<Set<string>>(new Set());

  useEffect(() => {
    void fx.checkBounce();
  }, [fx]);

  const drums = tracks.map((t, i) => ({ t, i })).filter(({ t }) => !t.isMaster);
  const chosen = drums.filter(({ t }) => !excluded.has(t.trackId)).map(({ i }) => i);
  const busy = bounce.phase === "starting" || bounce.phase === "running" || bounce.phase === "cancelling";
  const result = bounce.phase === "done" ? bounce.result : null;
  const close = () => {
    fx.clearBounce();
    onClose();
  };
  // Start and Cancel give way to each other: the focus they leave waits on the
  // dialog, so the next Enter reaches neither the other button nor the grid.
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!dialog.current?.contains(document.activeElement)) dialog.current?.focus();
  }, [busy]);

  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/50" onClick={() => !busy && close()}>
      <div
        ref={dialog}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label="Bounce"
        data-testid="bounce-dialog"
        className="flex max-h-[90vh] w-[440px] max-w-[95vw] flex-col gap-3 overflow-auto rounded-md border border-panel-600 bg-panel-900 p-4 text-[11px] shadow-2xl outline-none"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="text-sm font-semibold text-ink-100">Bounce to audio</div>
        <fieldset disabled={busy} className="flex flex-col gap-2">
          <div className="flex items-center gap-3">
            <div className="flex rounded border border-panel-700" role="radiogroup" aria-label="Output">
              {(["mix", "stems"] as const).map((m) => (
                <button key={m} type="button" role="radio" aria-checked={mode === m} onClick={() => setMode(m)} className={`h-6 px-3 ${mode === m ? "bg-panel-700 text-ink-100" : "text-ink-400"}`}>
                  {m === "mix" ? "Mix" : "Stems"}
                </button>
              ))}
            </div>
            <PatternSelect label="Bounce pattern" value={pattern} onChange={setPattern} />
            <label className="flex items-center gap-1 text-ink-400">
              Bars
              <input
                aria-label="Bars"
                type="number"
                min={1}
                max={MAX_BOUNCE_BARS}
                value={bars}
                onChange={(e) => setBars(clampInt(e.target.value, 1, MAX_BOUNCE_BARS, bars))}
                title={cycle === null ? `The tracks' patterns start together again only after more than ${MAX_BOUNCE_BARS} bars` : `The tracks' patterns start together again every ${cycle} ${cycle === 1 ? "bar" : "bars"}`}
                className={countField}
              />
            </label>
          </div>
          <input aria-label="Name" placeholder="Name (optional)" value={name} onChange={(e) => setName(e.target.value)} className={`${field} w-full`} />
          <div className="flex flex-wrap gap-1" aria-label="Tracks">
            {drums.map(({ t, i }) => {
              const on = !excluded.has(t.trackId);
              return (
                <label key={t.trackId} className={`flex h-6 items-center gap-1 rounded border px-2 ${on ? "border-panel-600 bg-panel-800" : "border-panel-700 text-ink-500"}`}>
                  <input
                    type="checkbox"
                    checked={on}
                    onChange={() =>
                      setExcluded((x) => {
                        const n = new Set(x);
                        if (on) n.add(t.trackId);
                        else n.delete(t.trackId);
                        return n;
                      })
                    }
                    className="accent-accent"
                  />
                  <span style={{ color: on ? trackTextColour(i) : undefined }}>{t.name}</span>
                </label>
              );
            })}
          </div>
        </fieldset>
        <div className="flex items-center gap-2">
          <div
            className="relative h-2 flex-1 overflow-hidden rounded bg-panel-950"
            role="progressbar"
            aria-label="Bounce progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(bounce.progress * 100)}
          >
            <div className="absolute inset-y-0 left-0 bg-accent transition-[width]" style={{ width: `${bounce.progress * 100}%` }} />
          </div>
          <span className="w-[36px] text-right tabular-nums text-ink-400" data-testid="bounce-percent">
            {Math.round(bounce.progress * 100)}%
          </span>
        </div>
        {result && <BounceResult />}
        <div className="flex justify-end gap-2">
          {busy ? (
            <button key="cancel" type="button" className={button} disabled={bounce.phase === "cancelling"} onClick={() => void fx.cancelBounce()}>
              {bounce.phase === "cancelling" ? "Cancelling…" : "Cancel"}
            </button>
          ) : (
            <>
              <button key="close" type="button" className={button} onClick={close}>
                Close
              </button>
              <button
                key="start"
                type="button"
                className={`${button} border-accent text-accent`}
                disabled={chosen.length === 0}
                data-testid="start-bounce"
                onClick={() => void fx.startBounce({ patternIndex: pattern, numBars: bars, mode, trackIndices: chosen, exportName: name.trim() || undefined })}
              >
                {result ? "Bounce again" : "Bounce"}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

function BounceResult() {
  const result = useFx((s) => s.bounce.result);
  if (!result) return null;
  if (result.cancelled) return <div className="text-ink-400" data-testid="bounce-status">Bounce cancelled</div>;
  if (!result.success) return <div className="text-red-400" data-testid="bounce-status">Bounce failed: {result.error || "unknown error"}</div>;
  return (
    <div className="flex flex-col gap-1">
      <div className="text-ink-200" data-testid="bounce-status">
        Written {result.files.length} {result.files.length === 1 ? "file" : "files"} ({result.durationSeconds.toFixed(1)} s)
      </div>
      {result.outputDir !== "" && <SavedIn folder={result.outputDir} testId="bounce-folder" />}
      {result.warnings.map((w) => (
        <div key={w} className="rounded border border-amber-500/40 bg-amber-500/10 px-2 py-1 text-amber-300" role="alert" data-testid="seam-warning">
          {w}
        </div>
      ))}
      <ul className="flex flex-col gap-0.5" aria-label="Bounced files">
        {result.files.map((f) => (
          <li key={f.filePath} className="flex gap-2" data-testid="bounce-file">
            <span className="w-[72px] truncate text-ink-400" title={f.trackIndex < 0 ? "Mix" : f.trackName}>{f.trackIndex < 0 ? "Mix" : f.trackName}</span>
            <span className="truncate font-mono text-ink-200 select-text" title={f.filePath}>
              {f.fileName}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}
