import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { NUM_PATTERNS } from "../bridge/events";
import { NUM_STEP_PAGES, STEPS_PER_PAGE, useLive, useStore, useStoreInstance } from "../store";
import { clamp } from "./controls";
import { MenuList, type MenuItem } from "./MenuList";
import { Popover } from "./Popover";
import { playingPageOf } from "./StepGrid";
import { shownSteps } from "./StepGridView";
import { UndoRedo } from "./UndoRedo";
import { clientRect } from "./zoom";

const MIN_TEMPO = 20;
const MAX_TEMPO = 200;

export function TopBar({ className = "" }: { className?: string }) {
  return (
    // Below 960 pixels the bar draws tighter, so that every control and its label still fits.
    <header className={`flex h-12 shrink-0 items-center gap-2.5 overflow-x-auto bg-panel-900 px-3 max-[960px]:gap-1.5 max-[960px]:px-2 ${className}`}>
      <div className="flex shrink-0 items-center gap-1.5 max-[960px]:hidden">
        <img src="./vurn_synth_logo_white.png" alt="" className="h-5 w-5 object-contain opacity-90" />
        <span className="text-[12px] font-bold tracking-[0.18em] text-ink-100 max-[1100px]:hidden">QUARO</span>
      </div>
      <PlayButton />
      <RecordButton />
      <TempoField />
      <Divider />
      <Patterns />
      <Divider />
      <UndoRedo />
      <div className="flex-1" />
      <StepPages />
    </header>
  );
}

function Group({ label, name, children }: { label: string; name: string; children: ReactNode }) {
  return (
    <div className="flex shrink-0 items-center gap-[3px]" role="group" aria-label={name}>
      <span className="mr-0.5 text-[11px] font-semibold tracking-wider text-ink-400">{label}</span>
      {children}
    </div>
  );
}

function Divider() {
  return <div className="h-7 w-px shrink-0 bg-panel-700 max-[960px]:hidden" />;
}

/** Arms recording: while the song plays, a knob moved writes into the playing step. */
function RecordButton() {
  const store = useStoreInstance();
  const recording = useStore((s) => s.transport.isRecording);
  return (
    <button
      data-testid="record"
      aria-pressed={recording}
      aria-label="Record"
      title={recording ? "Recording: knobs moved while playing write into the playing step. Click to stop." : "Record knob moves into the steps as they play"}
      onClick={() => void store.setRecording(!recording)}
      className={`flex h-8 w-8 shrink-0 items-center justify-center rounded border max-[960px]:w-7 ${
        recording ? "border-red-500 bg-red-600 text-white" : "border-panel-600 bg-panel-800 text-red-400 hover:border-ink-400"
      }`}
    >
      <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden>
        <circle cx="5" cy="5" r="4.5" fill="currentColor" />
      </svg>
    </button>
  );
}

function PlayButton() {
  const store = useStoreInstance();
  const playing = useStore((s) => s.transport.isPlaying);
  const hostMode = useStore((s) => s.transport.isHostMode);
  // In a host the button shows what the host's transport does; the host starts and stops the song.
  return (
    <button
      data-testid="play"
      aria-pressed={playing}
      aria-label={hostMode ? (playing ? "The host is playing" : "The host is stopped") : playing ? "Stop" : "Play"}
      title={hostMode ? "The host's transport starts and stops the song" : playing ? "Stop (space)" : "Play (space)"}
      disabled={hostMode}
      data-host={hostMode ? "true" : undefined}
      onClick={() => void store.togglePlay()}
      className={`flex h-8 w-10 shrink-0 items-center justify-center rounded border max-[960px]:w-8 ${
        playing ? "border-accent bg-accent text-panel-950" : hostMode ? "border-panel-600 bg-panel-800 text-ink-400" : "border-panel-600 bg-panel-800 text-ink-100 hover:border-ink-400"
      }`}
    >
      {playing ? (
        <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden>
          <rect x="1" y="1" width="10" height="10" fill="currentColor" />
        </svg>
      ) : (
        <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden>
          <path d="M2 1 L11 6 L2 11 Z" fill="currentColor" />
        </svg>
      )}
    </button>
  );
}

/** Tempo: drag up or down (shift for tenths), or click and type. */
function TempoField() {
  const store = useStoreInstance();
  const tempo = useStore((s) => s.transport.tempo);
  // The host's transport gives the tempo: the field shows it and takes no edit.
  const fromHost = useStore((s) => s.transport.isTempoFromHost);
  const [draft, setDraft] = useState<string | null>(null);
  const [dragTempo, setDragTempo] = useState<number | null>(null);
  const drag = useRef<{ y: number; start: number; moved: boolean; fine: boolean } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const sending = useRef<{ busy: boolean; next: number | null; endGesture: boolean }>({ busy: false, next: null, endGesture: false });

  const send = (bpm: number) => {
    const s = sending.current;
    if (s.busy) {
      s.next = bpm;
      return;
    }
    s.busy = true;
    void store.setTempo(bpm).finally(() => {
      s.busy = false;
      const n = s.next;
      s.next = null;
      if (n !== null) send(n);
      else if (s.endGesture) {
        s.endGesture = false;
        store.endGesture();
      }
    });
  };

  /** A drag is one undo step; it closes after its last tempo has been sent. */
  const endDragGesture = () => {
    if (sending.current.busy) sending.current.endGesture = true;
    else store.endGesture();
  };

  const shown = dragTempo ?? tempo;

  const onPointerDown = (e: PointerEvent<HTMLInputElement>) => {
    if (fromHost || draft !== null || e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, start: tempo, moved: false, fine: e.shiftKey };
  };
  const onPointerMove = (e: PointerEvent<HTMLInputElement>) => {
    const d = drag.current;
    if (!d) return;
    const dy = d.y - e.clientY;
    if (!d.moved && Math.abs(dy) < 3) return;
    if (!d.moved) store.beginGesture("Tempo");
    d.moved = true;
    if (e.shiftKey !== d.fine) {
      d.start = dragTempo ?? d.start;
      d.y = e.clientY;
      d.fine = e.shiftKey;
      return;
    }
    const next = clamp(d.fine ? Math.round((d.start + (d.y - e.clientY) * 0.1) * 10) / 10 : Math.round(d.start + (d.y - e.clientY) * 0.5), MIN_TEMPO, MAX_TEMPO);
    if (next !== dragTempo) {
      setDragTempo(next);
      send(next);
    }
  };
  const onPointerUp = (e: PointerEvent<HTMLInputElement>) => {
    const d = drag.current;
    drag.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    setDragTempo(null);
    if (d && !d.moved) {
      // A click without movement starts typing.
      setDraft(formatTempo(tempo));
    } else if (d) endDragGesture();
  };

  const editing = draft !== null;
  // A host that takes over the tempo ends any typing of one.
  useEffect(() => {
    if (fromHost) {
      typed.current = null;
      setDraft(null);
    }
  }, [fromHost]);
  useEffect(() => {
    if (!editing) return;
    input.current?.focus();
    input.current?.select();
  }, [editing]);

  // Enter and the blur that follows both end the typing; only the first commits.
  const typed = useRef<string | null>(null);
  typed.current = draft;
  const commit = () => {
    const text = typed.current;
    if (text === null) return;
    typed.current = null;
    const value = Number(text.replace(",", "."));
    setDraft(null);
    if (!Number.isFinite(value) || text.trim() === "") return;
    if (value < MIN_TEMPO || value > MAX_TEMPO) {
      store.toast(`Tempo must be between ${MIN_TEMPO} and ${MAX_TEMPO} BPM`);
      return;
    }
    if (value !== tempo) send(value);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      commit();
      input.current?.blur();
    } else if (e.key === "Escape") {
      typed.current = null;
      setDraft(null);
      input.current?.blur();
    } else if (draft === null && !fromHost && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
      e.preventDefault();
      send(clamp(tempo + (e.key === "ArrowUp" ? 1 : -1) * (e.shiftKey ? 0.1 : 1), MIN_TEMPO, MAX_TEMPO));
    }
  };

  return (
    <label
      className="flex shrink-0 items-center gap-1.5"
      title={fromHost ? `The host sets the tempo: ${formatTempo(tempo)} BPM. Change it in the host.` : "Tempo: drag up or down (shift: fine), click to type"}
    >
      <input
        ref={input}
        data-testid="tempo"
        aria-label="Tempo in BPM"
        aria-readonly={fromHost || undefined}
        data-host={fromHost ? "true" : undefined}
        inputMode="decimal"
        readOnly={draft === null}
        value={draft ?? formatTempo(shown)}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={onKeyDown}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        className={`tabular h-8 w-[74px] rounded border bg-panel-950 px-2 text-right text-[16px] font-semibold outline-none max-[960px]:w-[62px] max-[960px]:px-1 max-[960px]:text-[15px] ${
          fromHost ? "cursor-default border-panel-700 text-ink-200" : draft === null ? "cursor-ns-resize border-panel-600 text-ink-100" : "cursor-text border-accent text-ink-100"
        }`}
      />
      <span className="text-[11px] font-semibold tracking-wider text-ink-400">BPM</span>
    </label>
  );
}

function formatTempo(t: number): string {
  return t.toFixed(1);
}

function Patterns() {
  const store = useStoreInstance();
  const current = useStore((s) => s.transport.currentPatternIndex);
  const [copying, setCopying] = useState(false);

  useEffect(() => {
    if (!copying) return;
    const cancel = (e: globalThis.KeyboardEvent) => e.key === "Escape" && setCopying(false);
    window.addEventListener("keydown", cancel);
    return () => window.removeEventListener("keydown", cancel);
  }, [copying]);

  const pick = (i: number) => {
    if (copying) {
      setCopying(false);
      if (i !== current) void store.copyPattern(current, i);
      return;
    }
    if (i !== current) void store.selectPattern(i);
  };

  return (
    <Group label="PAT" name="Patterns">
      {Array.from({ length: NUM_PATTERNS }, (_, i) => (
        <button
          key={i}
          data-testid={`pattern-${i + 1}`}
          aria-pressed={i === current}
          onClick={() => pick(i)}
          title={copying ? `Copy pattern ${current + 1} to ${i + 1}` : `Pattern ${i + 1}`}
          className={`tabular h-7 w-[26px] rounded text-xs font-semibold max-[960px]:w-[22px] ${
            i === current
              ? "bg-ink-100 text-panel-950"
              : copying
                ? "border border-dashed border-accent text-accent hover:bg-panel-700"
                : "bg-panel-800 text-ink-200 hover:bg-panel-700"
          }`}
        >
          {i + 1}
        </button>
      ))}
      <button
        data-testid="pattern-copy"
        aria-pressed={copying}
        onClick={() => setCopying((c) => !c)}
        title={copying ? "Pick the pattern to copy to (Esc cancels)" : `Copy pattern ${current + 1} to another`}
        className={`ml-1 h-7 w-[46px] rounded text-[11px] font-semibold max-[960px]:ml-0.5 max-[960px]:w-[40px] ${copying ? "bg-accent text-panel-950" : "bg-panel-800 text-ink-200 hover:bg-panel-700"}`}
      >
        {copying ? "To…" : "Copy"}
      </button>
      <ClearMenu />
    </Group>
  );
}

function StepPages() {
  const store = useStoreInstance();
  const page = useStore((s) => s.stepPage);
  const shown = useStore((s) => s.stepsShown);
  const follow = useStore((s) => s.followPlayhead);
  const playheadPage = useLive("playhead", playingPageOf);
  const track = useStore((s) => s.tracks[s.selectedTrack]);
  const length = track === undefined || track.isMaster ? null : track.length;
  const { first, span } = shownSteps(page, shown);
  return (
    <Group label="PAGE" name="Step pages">
      {Array.from({ length: NUM_STEP_PAGES }, (_, i) => {
        const seen = i * STEPS_PER_PAGE >= first && i * STEPS_PER_PAGE < first + span;
        const outside = length !== null && i * STEPS_PER_PAGE >= length;
        return (
          <button
            key={i}
            data-testid={`step-page-${i + 1}`}
            aria-pressed={seen}
            onClick={() => store.setStepPage(i)}
            data-outside={outside ? "true" : undefined}
            title={`Steps ${i * STEPS_PER_PAGE + 1}–${(i + 1) * STEPS_PER_PAGE}${outside ? `: past ${track?.name}'s ${length} steps` : ""}`}
            className={`relative h-7 w-[30px] rounded text-[11px] font-semibold tabular max-[960px]:w-[24px] ${
              seen ? "bg-panel-600 text-ink-100" : "bg-panel-800 text-ink-400 hover:bg-panel-700"
            } ${outside ? "line-through decoration-ink-500" : ""}`}
          >
            {i + 1}
            {playheadPage === i && <span className="absolute top-1 right-1 h-1 w-1 rounded-full bg-accent" />}
          </button>
        );
      })}
      <button
        data-testid="follow-playhead"
        aria-pressed={follow}
        aria-label="Follow the playing page"
        title={follow ? "Following: while playing, the grid turns to the page the selected track plays. Click to stay on a page." : "The grid stays on its page while playing. Click to follow the page the selected track plays."}
        onClick={() => store.setFollowPlayhead(!follow)}
        className={`ml-1 flex h-7 w-8 items-center justify-center rounded max-[960px]:ml-0.5 max-[960px]:w-7 ${follow ? "bg-panel-600 text-ink-100" : "bg-panel-800 text-ink-400 hover:bg-panel-700"}`}
      >
        <svg width="16" height="12" viewBox="0 0 16 12" aria-hidden>
          <path d="M1 6 H10 M7 2.5 L10.5 6 L7 9.5" stroke="currentColor" strokeWidth="1.6" fill="none" />
          <path d="M13.5 1 V11" stroke="currentColor" strokeWidth="1.6" />
        </svg>
      </button>
    </Group>
  );
}

/** Clearing the pattern, every step, or everything back to a blank kit. */
function ClearMenu() {
  const store = useStoreInstance();
  const current = useStore((s) => s.transport.currentPatternIndex);
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const items: MenuItem[] = [
    { label: `Clear pattern ${current + 1}`, run: () => void store.clearPattern(), title: "Its steps and step values, on every track that is not locked" },
    { label: "Clear all steps", run: () => void store.clearAllTriggers(), title: "Every step off, on every track that is not locked" },
    {
      label: "Clear everything…",
      confirm: "Click again: steps, values, sounds and macros",
      danger: true,
      run: () => void store.clearAll(),
      title: "Steps, step values, every track's sound and the macros back to their start",
    },
  ];
  return (
    <>
      <button
        data-testid="clear-menu"
        aria-haspopup="menu"
        aria-expanded={anchor !== null}
        onClick={(e) => setAnchor(anchor === null ? clientRect(e.currentTarget) : null)}
        className="h-7 rounded bg-panel-800 px-2 text-[11px] font-semibold text-ink-200 hover:bg-panel-700 max-[960px]:px-1.5"
      >
        Clear
      </button>
      {anchor !== null && (
        <Popover anchor={anchor} onClose={() => setAnchor(null)} label="Clear" width={220}>
          <MenuList items={items} onDone={() => setAnchor(null)} />
        </Popover>
      )}
    </>
  );
}
