import { useEffect, useRef, useState, type PointerEvent } from "react";
import { trackColour, useStore, useStoreInstance } from "../store";
import { GRID_HEADER_HEIGHT, TRACK_ROW_HEIGHT } from "./layout";
import { LevelMeter } from "./LevelMeter";
import { useNativeFileDrop } from "./NativeFileDrop";
import { Popover } from "./Popover";
import { formatGain } from "./Mixer";
import { MuteSolo, VolumeFader } from "./TrackControls";
import { VoicePicker } from "./VoicePicker";
import { clientRect } from "./zoom";

const MAX_TRACKS = 17;

type Picker = { anchor: DOMRect; mode: "add" } | { anchor: DOMRect; mode: "switch"; track: number };

/** One row per track, beside the step grid's rows: the master first, then the drum tracks. */
export function TrackList({ className = "" }: { className?: string }) {
  const store = useStoreInstance();
  const count = useStore((s) => s.tracks.length);
  const ready = useStore((s) => s.ready);
  const [picker, setPicker] = useState<Picker | null>(null);
  const [moving, setMoving] = useState<{ from: number; to: number } | null>(null);
  const dropTarget = useNativeFileDrop(store);

  const voiceOf = useStore((s) => (picker?.mode === "switch" ? s.tracks[picker.track]?.processorName : undefined));

  return (
    <div className={`flex flex-col border-r border-panel-700 ${className}`} data-testid="track-list">
      <div className="flex shrink-0 items-center justify-between border-b border-panel-700 px-2" style={{ height: GRID_HEADER_HEIGHT }}>
        <span className="text-[10px] font-semibold tracking-wider text-ink-400">TRACKS</span>
        <button
          data-testid="add-track"
          disabled={!ready || count >= MAX_TRACKS}
          title={count >= MAX_TRACKS ? "All tracks are in use" : "Add a track"}
          onClick={(e) => setPicker({ anchor: clientRect(e.currentTarget), mode: "add" })}
          className="h-[18px] rounded bg-panel-700 px-2 text-[11px] font-semibold text-ink-100 hover:bg-panel-600 disabled:opacity-40"
        >
          + Add
        </button>
      </div>
      <div className="relative">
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
      </div>
      {!ready && <div className="px-3 py-2 text-xs text-ink-400">Waiting for the engine…</div>}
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
  const voiceName = useStore((s) => s.catalogue.find((v) => v.key === s.tracks[index]?.processorName)?.displayName);
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState<DOMRect | null>(null);
  const drag = useRef<{ y: number; from: number } | null>(null);

  if (!track) return null;
  const master = track.isMaster;
  const colour = trackColour(index);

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
      onClick={() => store.selectTrack(index)}
      className={`group relative flex items-center gap-1.5 border-b border-panel-800 pr-1.5 ${
        selected ? "bg-panel-800" : "hover:bg-panel-850"
      } ${moving?.from === index ? "opacity-60" : ""} ${track.mixer.mute ? "text-ink-400" : ""} ${dropTarget ? "outline-2 -outline-offset-2 outline-accent" : ""}`}
      style={{ height: TRACK_ROW_HEIGHT }}
    >
      <TriggerStripe index={index} colour={colour} />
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
          <span className="truncate text-[12px] font-semibold" style={{ color: selected ? colour : undefined }} data-testid="track-name">
            {track.name || `Track ${index}`}
          </span>
        )}
        <span className="truncate text-[10px] text-ink-500" data-testid="track-voice">
          {master ? "Master" : voiceName ?? track.processorName}
          {track.locked && " · locked"}
        </span>
      </div>
      {!master && <MuteSolo index={index} />}
      <div onClick={(e) => e.stopPropagation()} className={master ? "ml-[46px]" : ""} title={`Volume ${formatGain(track.mixer.volume)} dB`}>
        <VolumeFader index={index} length={52} formatter={(v) => `${formatGain(v)} dB`} />
      </div>
      <LevelMeter track={index} className="h-5" />
      <button
        aria-label={`Track ${index} menu`}
        data-testid="track-menu"
        onClick={(e) => {
          e.stopPropagation();
          setMenu(clientRect(e.currentTarget));
        }}
        className="flex h-5 w-4 shrink-0 items-center justify-center rounded text-ink-400 hover:bg-panel-600 hover:text-ink-100"
      >
        <svg width="3" height="11" viewBox="0 0 3 11" aria-hidden>
          {[1.5, 5.5, 9.5].map((y) => (
            <circle key={y} cx="1.5" cy={y} r="1.2" fill="currentColor" />
          ))}
        </svg>
      </button>
      {menu && (
        <Popover anchor={menu} onClose={() => setMenu(null)} label={`${track.name} actions`} width={170}>
          {(
            [
              ["Rename", () => setRenaming(true), false],
              ["Duplicate", () => void store.duplicateTrack(index), master || count >= MAX_TRACKS],
              ["Switch voice…", () => onSwitchVoice(menu), master],
              ["Remove", () => void store.removeTrack(index), master],
            ] as const
          ).map(([label, run, disabled]) => (
            <button
              key={label}
              disabled={disabled}
              onClick={(e) => {
                e.stopPropagation();
                setMenu(null);
                run();
              }}
              className={`block w-full rounded px-2 py-1 text-left text-xs disabled:text-ink-500 ${label === "Remove" ? "text-red-300 hover:bg-red-900/40" : "text-ink-100 hover:bg-panel-700"}`}
            >
              {label}
            </button>
          ))}
        </Popover>
      )}
    </div>
  );
}

/** The track's colour stripe; it lights up each time the track fires. */
function TriggerStripe({ index, colour }: { index: number; colour: string }) {
  const count = useStore((s) => s.triggers[index] ?? 0);
  return (
    <div className="relative h-full w-1 shrink-0" style={{ background: colour, opacity: 0.55 }}>
      {count > 0 && <span key={count} className="trigger-flash absolute inset-y-0 -right-px left-0" style={{ background: colour }} data-testid="trigger-flash" />}
    </div>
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
