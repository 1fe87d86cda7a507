import { useEffect, type DragEvent as ReactDragEvent } from "react";
import type { SampleFile } from "../../bridge/sampleEvents";
import { useStore } from "../../store";
import { indexNotice, isUserFolder, ROOT_FOLDER, useSampleLibrary, useSamples, type RandomPick } from "../../store/samples";
import { Slider } from "../controls";
import { Waveform } from "./Waveform";

/** The drag type of a sample dragged out of the browser onto a track row. */
export const SAMPLE_DRAG_TYPE = "application/x-quaro-sample";

const seconds = (s: number) => (s >= 10 ? `${s.toFixed(1)} s` : `${s.toFixed(2)} s`);

function startDrag(e: ReactDragEvent, path: string) {
  e.dataTransfer.setData(SAMPLE_DRAG_TYPE, path);
  e.dataTransfer.setData("text/plain", path);
  e.dataTransfer.effectAllowed = "copy";
}

/** Accepts a sample dragged from the browser onto any track row, and onto
    the empty space of the tracks, where it makes a new sampler track. */
function useTrackRowDrop() {
  const lib = useSampleLibrary();
  useEffect(() => {
    const rowOf = (e: DragEvent) => (e.target instanceof Element ? e.target.closest<HTMLElement>('[data-testid="track-row"]') : null);
    // The tracks' area outside any row: below the last track, beside it in the grid.
    const spaceOf = (e: DragEvent) => {
      if (!(e.target instanceof Element) || e.target.closest('[data-testid="track-row"], [data-testid="step-row"], [data-testid="step-row-master"]')) return null;
      return e.target.closest<HTMLElement>('[data-testid="track-space"]');
    };
    const carriesSample = (e: DragEvent) => e.dataTransfer?.types.includes(SAMPLE_DRAG_TYPE) === true;
    let lit: HTMLElement | null = null;
    const light = (space: HTMLElement | null) => {
      if (lit === space) return;
      if (lit) delete lit.dataset.newTrackDrop;
      lit = space;
      if (lit) lit.dataset.newTrackDrop = "true";
    };
    const over = (e: DragEvent) => {
      if (!carriesSample(e)) return;
      const space = spaceOf(e);
      light(space);
      if (!rowOf(e) && !space) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    };
    const leave = (e: DragEvent) => {
      if (e.relatedTarget === null) light(null);
    };
    const drop = (e: DragEvent) => {
      if (!carriesSample(e)) return;
      const row = rowOf(e);
      const space = spaceOf(e);
      light(null);
      if (!row && !space) return;
      e.preventDefault();
      const path = e.dataTransfer?.getData(SAMPLE_DRAG_TYPE) ?? "";
      if (path === "") return;
      if (space) {
        void lib.createSampler(path);
        return;
      }
      const track = Number(row?.dataset.trackIndex);
      if (Number.isInteger(track)) void lib.loadIntoTrack(track, path);
    };
    const end = () => light(null);
    document.addEventListener("dragover", over);
    document.addEventListener("dragleave", leave);
    document.addEventListener("drop", drop);
    document.addEventListener("dragend", end);
    return () => {
      light(null);
      document.removeEventListener("dragover", over);
      document.removeEventListener("dragleave", leave);
      document.removeEventListener("drop", drop);
      document.removeEventListener("dragend", end);
    };
  }, [lib]);
}

function Star({ on, onClick, label }: { on: boolean; onClick: () => void; label: string }) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={on}
      data-testid="sample-favourite"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className={`h-5 w-5 shrink-0 text-center text-sm ${on ? "text-accent" : "text-ink-500 hover:text-ink-200"}`}
    >
      {on ? "★" : "☆"}
    </button>
  );
}

/** The folders and files of the sample library: click to hear, double-click or
    drag onto a track row to load. */
export function SampleBrowser({ className = "" }: { className?: string }) {
  const lib = useSampleLibrary();
  const s = useSamples((x) => x);
  const selectedTrack = useStore((x) => x.selectedTrack);
  useTrackRowDrop();
  useEffect(() => {
    void lib.start();
  }, [lib]);

  const shownFiles: SampleFile[] =
    s.results ??
    (s.showFavourites
      ? s.favourites.filter((f) => f.kind === "file").map((f) => ({ path: f.path, name: f.path.split("/").pop() ?? f.path, ext: "", durationMs: 0, sampleRate: 0, isFavourite: true, sizeBytes: 0 }))
      : s.folder.files);
  const folders = s.results !== null ? [] : s.showFavourites ? s.favourites.filter((f) => f.kind === "folder").map((f) => ({ path: f.path, name: f.path.split("/").pop() ?? f.path, isFavourite: true })) : s.folder.subfolders;
  const notice = indexNotice(s.index);
  const heading = s.results !== null ? `Results for “${s.query.trim()}”` : s.showFavourites ? "Favourites" : ["Samples", ...s.trail.map((t) => t.name)].join(" / ");

  return (
    <div className={`flex min-h-0 gap-3 p-2 ${className}`} data-testid="sample-browser">
      <div className="flex min-w-0 flex-1 flex-col gap-1.5">
        <div className="flex items-center gap-1.5">
          <input
            type="search"
            placeholder="Search samples"
            aria-label="Search samples"
            data-testid="sample-search"
            value={s.query}
            onChange={(e) => lib.setQuery(e.target.value)}
            className="h-6 w-40 shrink-0 rounded border border-panel-600 bg-panel-950 px-2 text-xs text-ink-100 placeholder:text-ink-500 focus:border-accent focus:outline-none"
          />
          <button type="button" onClick={() => lib.setShowFavourites(!s.showFavourites)} aria-pressed={s.showFavourites} className={`h-6 rounded px-2 text-xs whitespace-nowrap ${s.showFavourites ? "bg-panel-700 text-accent" : "text-ink-400 hover:text-ink-200"}`}>
            ★ Favourites
          </button>
        </div>
        <div className="flex h-5 items-center gap-2 text-[11px] text-ink-400">
          {s.results === null && !s.showFavourites && s.folder.path !== ROOT_FOLDER && (
            <button type="button" data-testid="sample-up" onClick={() => void lib.goUp()} className="h-5 min-w-5 rounded px-1 text-ink-200 hover:bg-panel-700">
              ← Back
            </button>
          )}
          <span className="min-w-0 truncate" data-testid="sample-heading" title={heading}>
            {heading}
          </span>
          {s.scanning && <span className="text-accent">scanning…</span>}
          <span className="ml-auto flex shrink-0 gap-0.5">
            <button type="button" onClick={() => void lib.addUserFolder()} className="h-5 rounded px-1.5 text-[11px] whitespace-nowrap text-ink-400 hover:text-ink-200">
            + Folder
            </button>
            <button type="button" onClick={() => void lib.reveal(s.folder.path)} className="h-5 rounded px-1.5 text-[11px] whitespace-nowrap text-ink-400 hover:text-ink-200">
            Reveal
            </button>
            <button type="button" onClick={() => void lib.browseToPreview()} className="h-5 rounded px-1.5 text-[11px] whitespace-nowrap text-ink-400 hover:text-ink-200">
            Open…
            </button>
          </span>
        </div>
        {notice !== "" && (
          <p role="status" data-testid="sample-index-notice" className="truncate text-[11px] text-accent" title={notice}>
            {notice}
          </p>
        )}
        <ul className="min-h-0 flex-1 overflow-auto rounded border border-panel-700 bg-panel-950 text-xs" aria-label="Samples">
          {folders.map((f) => (
            <li key={`d:${f.path}`} className="flex h-6 items-center gap-1 px-1 hover:bg-panel-800" data-testid="sample-folder">
              <Star on={lib.isFavourite(f.path, "folder")} label={`Favourite ${f.name}`} onClick={() => void lib.toggleFavourite(f.path, "folder")} />
              <button type="button" className="h-full min-w-0 flex-1 truncate text-left text-ink-200" title={f.path} onClick={() => void lib.openFolder(f.path, f.name)}>
                <span className="text-ink-500">▸</span> {f.name}
              </button>
              {isUserFolder(s, f) && (
                <button type="button" aria-label={`Remove ${f.name}`} onClick={() => void lib.removeUserFolder(f.path)} className="h-5 w-5 text-ink-500 hover:text-red-400">
                  ✕
                </button>
              )}
            </li>
          ))}
          {shownFiles.map((f) => {
            const previewing = s.preview?.path === f.path;
            return (
              <li
                key={`f:${f.path}`}
                draggable
                onDragStart={(e) => startDrag(e, f.path)}
                onClick={() => void lib.preview(f.path)}
                onDoubleClick={() => void lib.loadIntoTrack(selectedTrack, f.path)}
                data-testid="sample-file"
                data-path={f.path}
                aria-selected={previewing}
                className={`flex h-6 cursor-pointer items-center gap-1 px-1 ${previewing ? "bg-panel-700" : "hover:bg-panel-800"}`}
                title="Click to hear, double-click to load into the selected track, drag onto a track, or below the tracks for a new one"
              >
                <Star on={lib.isFavourite(f.path, "file")} label={`Favourite ${f.name}`} onClick={() => void lib.toggleFavourite(f.path, "file")} />
                <span className="min-w-0 flex-1 truncate text-ink-100" title={f.name}>{f.name}</span>
                <span className="w-14 shrink-0 text-right text-ink-500 tabular-nums">{f.durationMs > 0 ? seconds(f.durationMs / 1000) : ""}</span>
              </li>
            );
          })}
          {folders.length === 0 && shownFiles.length === 0 && <li className="px-2 py-1 text-ink-500">{s.results !== null ? "No samples found" : "Empty"}</li>}
        </ul>
      </div>
      <div className="flex w-[260px] shrink-0 flex-col gap-1.5">
        <PreviewPanel />
        <RandomPicks picks={s.random} onPick={() => void lib.pickRandom()} />
      </div>
    </div>
  );
}

function PreviewPanel() {
  const lib = useSampleLibrary();
  const preview = useSamples((s) => s.preview);
  const volume = useSamples((s) => s.volume);
  return (
    <div className="flex flex-col gap-1 rounded border border-panel-700 bg-panel-850 p-1.5 text-xs" data-testid="sample-preview">
      <div className="flex h-5 items-center gap-1">
        <span className="min-w-0 flex-1 truncate text-ink-200" data-testid="sample-preview-name" title={preview?.filename}>
          {preview ? preview.filename : "Nothing previewed"}
        </span>
        <span className="w-16 shrink-0 text-right text-ink-400 tabular-nums" data-testid="sample-preview-status">
          {preview ? (preview.status === "loading" ? "loading…" : preview.status === "failed" ? "failed" : seconds(preview.duration)) : ""}
        </span>
        <button type="button" onClick={() => void lib.playPreviewAgain()} disabled={!preview || preview.status === "failed"} className="h-5 min-w-5 rounded px-1.5 text-ink-200 hover:bg-panel-700 disabled:opacity-40" aria-label="Play the preview again">
          ▶
        </button>
        <button type="button" onClick={() => void lib.stopPreview()} disabled={!preview} className="h-5 min-w-5 rounded px-1.5 text-ink-200 hover:bg-panel-700 disabled:opacity-40" aria-label="Stop preview">
          ■
        </button>
      </div>
      <Slider label="Vol" value={volume} min={0} max={1} step={0.01} defaultValue={0.85} onChange={(v) => lib.setVolume(v)} formatter={(v) => `${Math.round(v * 100)}%`} length={150} />
    </div>
  );
}

function RandomPicks({ picks, onPick }: { picks: RandomPick[]; onPick: () => void }) {
  const lib = useSampleLibrary();
  const selectedTrack = useStore((x) => x.selectedTrack);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-1 rounded border border-panel-700 bg-panel-850 p-1.5 text-xs">
      <div className="flex items-center justify-between">
        <span className="text-[11px] text-ink-400 uppercase">Random picks</span>
        <button type="button" onClick={onPick} data-testid="sample-random" className="h-5 rounded px-2 text-ink-200 hover:bg-panel-700">
          Pick random
        </button>
      </div>
      <ul className="min-h-0 flex-1 overflow-auto">
        {picks.map((p) => (
          <li
            key={p.path}
            draggable
            onDragStart={(e) => startDrag(e, p.path)}
            onClick={() => void lib.preview(p.path)}
            onDoubleClick={() => void lib.loadIntoTrack(selectedTrack, p.path)}
            data-testid="sample-random-pick"
            className="flex h-6 cursor-pointer items-center gap-1.5 rounded px-1 hover:bg-panel-800"
          >
            <Waveform values={p.waveform} width={56} height={16} colour="var(--color-accent)" />
            <span className="min-w-0 flex-1 truncate text-ink-100" title={p.filename}>{p.filename}</span>
            <span className="w-12 shrink-0 text-right text-ink-500 tabular-nums">{p.duration !== null ? seconds(p.duration) : ""}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
