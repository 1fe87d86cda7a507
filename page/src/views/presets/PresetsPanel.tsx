import { useEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { useStore, useStoreInstance } from "../../store";
import { isFactoryPreset, presetsOf, type PresetEntry } from "../../store/presets";
import { useSlice } from "../../store/slice";
import { confirmGuard } from "../confirmClick";
import { buttonClass, Column, fieldClass } from "./parts";

/** Song presets beside the selected track's voice presets. */
export function PresetsPanel({ className = "" }: { className?: string }) {
  const store = useStoreInstance();
  useEffect(() => {
    const presets = presetsOf(store);
    void presets.start();
    return () => presets.stop();
  }, [store]);
  return (
    <div className={`grid grid-cols-[minmax(0,3fr)_minmax(0,2fr)] gap-2 p-2 ${className}`} data-testid="presets-panel">
      <SongPresets />
      <VoicePresets />
    </div>
  );
}

const nameOf = (path: string) => path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]*$/, "");

function SongPresets() {
  const store = useStoreInstance();
  const presets = presetsOf(store);
  const songs = useSlice(presetsOf, (s) => s.songs);
  const current = useSlice(presetsOf, (s) => s.currentPath);
  const modified = useSlice(presetsOf, (s) => s.modified);
  const busy = useSlice(presetsOf, (s) => s.busy);
  const [deleting, setDeleting] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);

  const [dropping, setDropping] = useState(false);
  const importFile = async (f: File) => {
    if (!/\.quaro$/i.test(f.name)) return store.toast(`${f.name} is not a song preset (.quaro)`);
    void presets.importData(f.name, await f.text());
  };
  const hasFiles = (e: DragEvent) => e.dataTransfer.types.includes("Files");

  return (
    <Column
      className={dropping ? "border-accent" : ""}
      onDragOver={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        setDropping(true);
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        setDropping(false);
        const f = e.dataTransfer.files[0];
        if (f) void importFile(f);
      }}
      title={
        <span data-testid="current-preset">
          {current === "" ? "Unsaved song" : nameOf(current)}
          {modified && (
            <span className="ml-1 text-accent" title="Changed since it was saved or loaded" data-testid="preset-modified">
              ●
            </span>
          )}
        </span>
      }
      aside={
        <>
          <button className={buttonClass} disabled={busy} onClick={() => void presets.newSong()} data-testid="preset-new" title="A new empty song">
            New
          </button>
          <button className={buttonClass} disabled={busy} onClick={() => void presets.save()} data-testid="preset-save">
            Save…
          </button>
          <button className={buttonClass} disabled={busy} onClick={() => void presets.open()}>
            Open…
          </button>
          <button className={buttonClass} disabled={busy} onClick={() => file.current?.click()} data-testid="preset-import">
            Import
          </button>
          <input
            ref={file}
            type="file"
            accept=".quaro"
            className="hidden"
            data-testid="preset-import-file"
            onChange={(e) => {
              const f = e.target.files?.[0];
              e.target.value = "";
              if (f) void importFile(f);
            }}
          />
        </>
      }
    >
      <ul className="min-h-0 flex-1 overflow-y-auto" data-testid="preset-list">
        {songs === null ? (
          <li className="px-1 text-[11px] text-ink-500">Reading presets…</li>
        ) : songs.length === 0 ? (
          <li className="px-1 text-[11px] text-ink-500">No presets yet</li>
        ) : (
          songs.map((p) => (
            <PresetRow
              key={p.fullPath}
              entry={p}
              current={p.fullPath === current}
              confirming={deleting === p.fullPath}
              disabled={busy}
              onLoad={() => void presets.load(p)}
              onDelete={(e) => {
                if (deleting !== p.fullPath) return setDeleting(p.fullPath);
                if (confirmGuard.isSlip(e)) return;
                setDeleting(null);
                void presets.delete(p);
              }}
              onCancel={() => setDeleting(null)}
            />
          ))
        )}
      </ul>
    </Column>
  );
}

function PresetRow(props: { entry: PresetEntry; current: boolean; confirming: boolean; disabled: boolean; onLoad: () => void; onDelete: (e: MouseEvent<HTMLButtonElement>) => void; onCancel: () => void }) {
  const { entry, current } = props;
  return (
    <li
      data-testid="preset-row"
      data-path={entry.fullPath}
      className={`group flex h-6 items-center gap-2 rounded px-1 text-[11px] ${current ? "bg-panel-700 text-ink-100" : "text-ink-200 hover:bg-panel-800"}`}
      onMouseLeave={props.onCancel}
    >
      <button className="h-full min-w-0 flex-1 truncate text-left" disabled={props.disabled} onClick={props.onLoad} title={`Load ${entry.name}`}>
        {entry.name}
      </button>
      <span className="w-[72px] shrink-0 truncate text-ink-400" title={entry.directory}>
        {entry.directory}
      </span>
      {isFactoryPreset(entry) ? (
        <span className="w-[52px] shrink-0 text-center text-[11px] text-ink-400" title="Comes with the instrument: it cannot be deleted">
          Built-in
        </span>
      ) : (
        <button
          className={`h-5 w-[52px] shrink-0 rounded text-[11px] ${props.confirming ? "bg-red-600 text-white" : "text-ink-400 opacity-0 group-hover:opacity-100 hover:text-ink-100 focus:opacity-100"}`}
          disabled={props.disabled}
          onClick={props.onDelete}
          onKeyDown={confirmGuard.onKeyDown}
          data-testid="preset-delete"
          aria-label={props.confirming ? `Delete ${entry.name} now` : `Delete ${entry.name}`}
        >
          {props.confirming ? "Delete?" : "Delete"}
        </button>
      )}
    </li>
  );
}

function VoicePresets() {
  const store = useStoreInstance();
  const presets = presetsOf(store);
  const selected = useStore((s) => s.selectedTrack);
  const track = useStore((s) => s.tracks[s.selectedTrack]);
  const voiceType = track && !track.isMaster ? track.processorName : "";
  const list = useSlice(presetsOf, (s) => s.voices[voiceType]);
  const busy = useSlice(presetsOf, (s) => s.busy);
  const [name, setName] = useState("");

  useEffect(() => {
    if (voiceType !== "") void presets.listVoicePresets(voiceType);
  }, [presets, voiceType]);

  if (voiceType === "")
    return (
      <Column title="Voice presets">
        <p className="px-1 text-[11px] text-ink-500">Select a drum track to save or load its voice.</p>
      </Column>
    );

  const save = () => {
    const n = name.trim();
    if (n === "") return;
    void presets.saveVoicePreset(selected, voiceType, n).then((ok) => ok && setName(""));
  };
  return (
    <Column title={`Voice presets · ${track?.name ?? ""}`}>
      <form
        className="flex shrink-0 gap-1"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <input
          className={`${fieldClass} min-w-0 flex-1`}
          placeholder="Preset name"
          value={name}
          maxLength={64}
          onChange={(e) => setName(e.target.value)}
          data-testid="voice-preset-name"
        />
        <button className={buttonClass} type="submit" disabled={busy || name.trim() === ""} data-testid="voice-preset-save">
          Save voice
        </button>
      </form>
      <ul className="min-h-0 flex-1 overflow-y-auto" data-testid="voice-preset-list">
        {(list ?? []).length === 0 ? (
          <li className="px-1 text-[11px] text-ink-500">{list ? "No presets for this voice" : "Reading…"}</li>
        ) : (
          list!.map((p) => (
            <li key={p.fullPath} data-testid="voice-preset-row" className="flex h-6 items-center rounded px-1 text-[11px] text-ink-200 hover:bg-panel-800">
              <button className="h-full min-w-0 flex-1 truncate text-left" disabled={busy} onClick={() => void presets.loadVoicePreset(selected, p)} title={`Load ${p.name} into ${track?.name ?? "the track"}`}>
                {p.name}
              </button>
            </li>
          ))
        )}
      </ul>
    </Column>
  );
}
