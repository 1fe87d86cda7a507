import { useEffect, useRef, useState, type PointerEvent } from "react";
import { MAX_TRACKS, trackColour, useLive, useStore, useStoreInstance } from "../store";
import { GRID_HEADER_HEIGHT, TRACK_ROW_HEIGHT } from "./layout";
import { meterFraction } from "./LevelMeter";
import { useNativeFileDrop } from "./NativeFileDrop";
import { Popover } from "./Popover";
import { MenuList } from "./MenuList";
import { gainText } from "./parameterDisplay";
import { METER_HEIGHT, METER_WIDTH, TrackLights } from "./TrackLights";
import { trackTextColour } from "./trackText";
import { MuteSolo, VolumeFader } from "./TrackControls";
import { VoicePicker } from "./VoicePicker";
import { clientRect } from "./zoom";

/** What the track's lock does, unlike a parameter's lock, which keeps one parameter. */
const TRACK_LOCK = "A locked track keeps its steps, its step values and its whole sound: no edit, clear or randomise changes them.";

type Picker = { anchor: DOMRect; mode: "add" } | { anchor: DOMRect; mode: "switch"; track: number };

/** One row per track, beside the step grid's rows: the master first, then the drum tracks. */
export function TrackList({ className = "" }: { className?: string }) {
  const store = useStoreInstance();
  const count = useStore((s) => s.tracks.length);
  const ready = useStore((s) => s.ready);
  const [picker, setPicker] = useState<Picker | null>(null);
  const [moving, setMoving] = useState<{ from: number; to: number } | null>(null);
  const dropTarget = useNativeFileDrop(store);
  const rows = useRef<HTMLDivElement>(null);

  const voiceOf = useStore((s) => (picker?.mode === "switch" ? s.tracks[picker.track]?.processorName : undefined));

  return (
    <div className={`flex flex-col border-r border-panel-700 ${className}`} data-testid="track-list">
      <div className="sticky top-0 z-10 flex shrink-0 items-center justify-between border-b border-panel-700 bg-panel-900 px-2" style={{ height: GRID_HEADER_HEIGHT }}>
        <span className="text-[11px] font-semibold tracking-wider text-ink-400">TRACKS</span>
        <button
          data-testid="add-track"
          disabled={!ready || count >= MAX_TRACKS}
          // No tooltip but the refusal's: one would cover the heading of the menu the button opens.
          aria-label="Add a track"
          title={count >= MAX_TRACKS ? "All tracks are in use" : undefined}
          onClick={(e) => setPicker({ anchor: clientRect(e.currentTarget), mode: "add" })}
          className="h-5 rounded bg-panel-700 px-2 text-[11px] font-semibold text-ink-100 hover:bg-panel-600 disabled:opacity-40"
        >
          + Add
        </button>
      </div>
      <div className="relative" ref={rows}>
        {Array.from({ length: count }, (_, i) => (
          <TrackRow
            key={i}
            index={i}
            onSwitchVoice={(anchor) => setPicker({ anchor, mode: "switch", track: i })}
            moving={moving}
            onMove={setMoving}
            dropTarget={dropTarget === i}
          />
        ))}
        {moving && moving.to !== moving.from && (
          <div
            className="pointer-events-none absolute right-0 left-0 h-0.5 bg-accent"
            style={{ top: (moving.to + (moving.to > moving.from ? 1 : 0)) * TRACK_ROW_HEIGHT - 1 }}
          />
        )}
        <TrackLights count={count} rows={rows} />
      </div>
      {!ready && <div className="px-3 py-2 text-xs text-ink-400">Waiting for the engine…</div>}
      <div
        data-testid="new-track-drop"
        className="m-2 hidden h-10 items-center justify-center rounded border-2 border-dashed border-accent text-[11px] font-semibold text-ink-100 group-data-[new-track-drop=true]/space:flex"
      >
        Drop for a new sampler track
      </div>
      {picker && (
        <VoicePicker
          anchor={picker.anchor}
          title={picker.mode === "add" ? "Add a track" : "Switch voice"}
          current={voiceOf}
          onClose={() => setPicker(null)}
          onPick={(key) => void (picker.mode === "add" ? store.addTrack(key) : store.switchVoice(picker.track, key))}
        />
      )}
    </div>
  );
}

interface RowProps {
  index: number;
  onSwitchVoice: (anchor: DOMRect) => void;
  moving: { from: number; to: number } | null;
  onMove: (m: { from: number; to: number } | null) => void;
  /** An outside file drag hovers this row. */
  dropTarget: boolean;
}

function TrackRow({ index, onSwitchVoice, moving, onMove, dropTarget }: RowProps) {
  const store = useStoreInstance();
  const track = useStore((s) => s.tracks[index]);
  const count = useStore((s) => s.tracks.length);
  const selected = useStore((s) => s.selectedTrack === index);
  // Another track's solo silences every drum track that is not soloed itself, as the engine mixes.
  const silenced = useStore((s) => {
    const t = s.tracks[index];
    return t !== undefined && !t.isMaster && !t.mixer.solo && s.tracks.some((o) => !o.isMaster && o.mixer.solo);
  });
  const voiceName = useStore((s) => s.catalogue.find((v) => v.key === s.tracks[index]?.processorName)?.displayName);
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState<DOMRect | null>(null);
  const drag = useRef<{ y: number; from: number } | null>(null);

  if (!track) return null;
  const master = track.isMaster;
  const colour = trackColour(index);
  const quiet = track.mixer.mute || silenced;

  const onHandleDown = (e: PointerEvent<HTMLDivElement>) => {
    if (master || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, from: index };
    onMove({ from: index, to: index });
  };
  const onHandleMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const to = Math.max(1, Math.min(count - 1, d.from + Math.round((e.clientY - d.y) / TRACK_ROW_HEIGHT)));
    if (!moving || moving.to !== to) onMove({ from: d.from, to });
  };
  const onHandleUp = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    drag.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    const target = moving?.to ?? index;
    onMove(null);
    // Display indexes count the drum tracks only.
    if (d && target !== d.from) void store.moveTrack(d.from - 1, target - 1);
  };

  return (
    <div
      data-testid="track-row"
      data-track-index={index}
      aria-selected={selected}
      data-drop-target={dropTarget || undefined}
      data-silenced={silenced || undefined}
      title={silenced ? "Silent: another track is soloed" : undefined}
      onClick={() => store.selectTrack(index)}
      // Tab reaches each track and Enter selects it, as a click does.
      tabIndex={0}
      onKeyDown={(e) => {
        if (e.key !== "Enter" || e.target !== e.currentTarget) return;
        e.preventDefault();
        store.selectTrack(index);
      }}
      className={`group relative flex items-center gap-1.5 border-b border-panel-800 pr-1.5 outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-white/60 ${
        selected ? "bg-panel-800" : "hover:bg-panel-850"
      } ${moving?.from === index ? "opacity-60" : ""} ${quiet ? "text-ink-400" : ""} ${dropTarget ? "outline-2 -outline-offset-2 outline-accent" : ""}`}
      style={{ height: TRACK_ROW_HEIGHT }}
    >
      <TriggerPad colour={colour} name={track.name} master={master} dim={quiet} onAudition={() => void store.auditionTrack(index)} />
      <div
        className={`flex h-full w-3 shrink-0 items-center justify-center ${master ? "" : "cursor-grab touch-none text-ink-500 hover:text-ink-200"}`}
        onPointerDown={onHandleDown}
        onPointerMove={onHandleMove}
        onPointerUp={onHandleUp}
        onPointerCancel={onHandleUp}
        title={master ? undefined : "Drag to move the track"}
        data-testid="track-handle"
      >
        {!master && (
          <svg width="6" height="12" viewBox="0 0 6 12" aria-hidden>
            {[1, 5, 9].map((y) => (
              <g key={y}>
                <circle cx="1.5" cy={y + 1} r="1" fill="currentColor" />
                <circle cx="4.5" cy={y + 1} r="1" fill="currentColor" />
              </g>
            ))}
          </svg>
        )}
      </div>
      <div className="flex min-w-0 flex-1 flex-col justify-center leading-tight" onDoubleClick={() => setRenaming(true)}>
        {renaming ? (
          <RenameField
            name={track.name}
            onDone={(name) => {
              setRenaming(false);
              if (name !== null && name !== track.name) void store.renameTrack(index, name);
            }}
          />
        ) : (
          <span className="truncate text-[12px] font-semibold" style={{ color: selected && !quiet ? trackTextColour(index) : undefined }} data-testid="track-name" title={track.name}>
            {track.name || `Track ${index}`}
          </span>
        )}
        <span className="truncate text-[11px] text-ink-400" data-testid="track-voice" title={master ? "Master" : voiceName ?? track.processorName}>
          {master ? "Master" : voiceName ?? track.processorName}
        </span>
      </div>
      {track.locked && (
        <button
          type="button"
          data-testid="track-lock"
          aria-pressed
          aria-label={`Unlock ${track.name}`}
          title={`${track.name || `Track ${index}`} locked. ${TRACK_LOCK} Click to unlock.`}
          onClick={(e) => {
            e.stopPropagation();
            void store.toggleTrackLock(index);
          }}
          className="flex h-5 w-5 shrink-0 items-center justify-center rounded bg-amber-400 text-panel-950"
        >
          <Padlock />
        </button>
      )}
      {!master && <MuteSolo index={index} />}
      <div onClick={(e) => e.stopPropagation()} className={master ? "ml-[46px]" : ""} title={`Volume ${gainText(track.mixer.volume)} dB`}>
        <VolumeFader index={index} length={52} />
      </div>
      <MeterSlot track={index} />
      <button
        aria-label={`Track ${index} menu`}
        data-testid="track-menu"
        onClick={(e) => {
          e.stopPropagation();
          setMenu(clientRect(e.currentTarget));
        }}
        className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-ink-400 hover:bg-panel-600 hover:text-ink-100"
      >
        <svg width="3" height="11" viewBox="0 0 3 11" aria-hidden>
          {[1.5, 5.5, 9.5].map((y) => (
            <circle key={y} cx="1.5" cy={y} r="1.2" fill="currentColor" />
          ))}
        </svg>
      </button>
      {menu && (
        <Popover anchor={menu} onClose={() => setMenu(null)} label={`${track.name} actions`} width={170}>
          <MenuList
            onDone={() => setMenu(null)}
            items={
              master
                ? [
                    { label: "Rename", run: () => setRenaming(true) },
                    { label: "Reset master effects…", confirm: "Click again to reset", danger: true, run: () => void store.resetMaster(), title: "Every master effect back to its default" },
                  ]
                : [
                    { label: "Play once", run: () => void store.auditionTrack(index) },
                    { label: "Rename", run: () => setRenaming(true) },
                    { label: track.locked ? "Unlock" : "Lock", run: () => void store.toggleTrackLock(index), title: TRACK_LOCK },
                    { label: "Duplicate", run: () => void store.duplicateTrack(index), disabled: count >= MAX_TRACKS },
                    { label: "Switch voice…", run: () => onSwitchVoice(menu) },
                    { label: "Remove", run: () => void store.removeTrack(index), danger: true },
                  ]
            }
          />
        </Popover>
      )}
    </div>
  );
}

/** The track's colour, which the track list's flashes light each time the
    track fires; a drum track's plays it once when pressed. */
function TriggerPad({ colour, name, master, dim = false, onAudition }: { colour: string; name: string; master: boolean; dim?: boolean; onAudition: () => void }) {
  if (master) return <div className="relative h-full w-1 shrink-0" style={{ background: colour, opacity: 0.55 }} />;
  return (
    <button
      type="button"
      data-testid="track-audition"
      aria-label={`Play ${name} once`}
      title={`Play ${name} once`}
      onClick={(e) => {
        e.stopPropagation();
        onAudition();
      }}
      className="group/pad relative h-full w-5 shrink-0 overflow-hidden"
    >
      <span className={`absolute inset-0 ${dim ? "opacity-20" : "opacity-55"} group-hover/pad:opacity-80`} style={{ background: colour }} />
      <svg width="8" height="10" viewBox="0 0 8 10" aria-hidden className="relative mx-auto text-panel-950 opacity-70 group-hover/pad:opacity-100">
        <path d="M1 1 L7 5 L1 9 Z" fill="currentColor" />
      </svg>
    </button>
  );
}

/** The place of the track's meter, which the track list's meters draw in, and its level for assistive tools. */
function MeterSlot({ track }: { track: number }) {
  const level = useLive("readouts", (s) => s.live.rms[track]?.mono ?? 0);
  return (
    <span
      data-meter-slot=""
      className="shrink-0 bg-panel-950"
      style={{ width: METER_WIDTH, height: METER_HEIGHT }}
      role="meter"
      aria-label={`Level ${Math.round(20 * Math.log10(Math.max(level, 1e-5)))} dB`}
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={meterFraction(level)}
    />
  );
}

/** A padlock: the track's lock, unlike a parameter's lock mark. */
function Padlock() {
  return (
    <svg width="10" height="12" viewBox="0 0 10 12" aria-hidden>
      <path d="M2.5 5.5 V3.5 A2.5 2.5 0 0 1 7.5 3.5 V5.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <rect x="1" y="5.5" width="8" height="6" rx="1" fill="currentColor" />
    </svg>
  );
}

function RenameField({ name, onDone }: { name: string; onDone: (name: string | null) => void }) {
  const [text, setText] = useState(name);
  const ref = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  const finish = (value: string | null) => {
    if (finished.current) return;
    finished.current = true;
    // Leave the field while it is still in the page, so the focus change is reported.
    ref.current?.blur();
    onDone(value);
  };
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <input
      ref={ref}
      value={text}
      maxLength={40}
      aria-label="Track name"
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={() => finish(text.trim() || null)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(text.trim() || null);
        if (e.key === "Escape") finish(null);
      }}
      className="h-[18px] w-full rounded border border-accent bg-panel-950 px-1 text-[12px] text-ink-100 outline-none"
    />
  );
}
