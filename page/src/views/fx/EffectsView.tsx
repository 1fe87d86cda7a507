import { useEffect, useMemo, useRef, useState } from "react";
import { trackColour, useLive, useStore } from "../../store";
import { EQ_SWITCH, effectEnabled, effectInfo, switchOn, useFx, useFxSlice } from "../../store/fx";
import { useParameterEdits } from "../ParameterPanel";
import { GroupCard } from "../ParameterPanelView";
import { KnobModulationContext, useTrackModulation } from "../modulation/knobModulation";
import { groupParameters, keepUnchangedGroups, type ParameterGroup } from "../parameterDisplay";
import { SyncContext, useSyncState } from "../tempoSync";
import { inkOn, trackTextColour } from "../trackText";

interface OpenEffect {
  track: number;
  name: string;
}

/** The selected track's effect chain beside the master's: switch effects on
    and off, drag one onto another to change the order the audio runs through,
    and click one to set its parameters below the chains. */
export function EffectsView({ className = "" }: { className?: string }) {
  const selected = useStore((s) => s.selectedTrack);
  const firstOfSelected = useFx((s) => s.orders[selected]?.[0]);
  const [chosen, setChosen] = useState<OpenEffect | null>(null);
  // A choice on another drum track than the selected one gives way to the selected track's first effect.
  const open = chosen !== null && (chosen.track === selected || chosen.track === 0) ? chosen : firstOfSelected !== undefined ? { track: selected, name: firstOfSelected } : null;
  return (
    <div className={`flex flex-col gap-2 p-2 ${className}`} data-testid="effects">
      {selected !== 0 && <Chain track={selected} open={open} onOpen={setChosen} />}
      <Chain track={0} open={open} onOpen={setChosen} />
      {open !== null && <EffectParameters key={`${open.track}:${open.name}`} track={open.track} name={open.name} />}
    </div>
  );
}

function Chain({ track, open, onOpen }: { track: number; open: OpenEffect | null; onOpen: (effect: OpenEffect) => void }) {
  const fx = useFxSlice();
  const info = useStore((s) => s.tracks[track]);
  const order = useFx((s) => s.orders[track]);
  const trackId = info?.trackId;
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [over, setOver] = useState<number | null>(null);

  useEffect(() => {
    if (trackId !== undefined) void fx.loadOrder(track);
  }, [fx, track, trackId]);

  if (!info) return null;
  const colour = trackColour(track);
  return (
    <div className="flex items-center gap-2" data-testid="effect-chain" data-track-index={track}>
      <div className="w-[88px] shrink-0 truncate text-xs font-semibold" style={{ color: trackTextColour(track) }} title={info.name}>
        {info.isMaster ? "Master" : info.name}
      </div>
      <ol className="flex min-w-0 flex-1 items-stretch gap-1.5" aria-label={`${info.isMaster ? "Master" : info.name} effects`}>
        {(order ?? []).map((name, i) => {
          const isOpen = open !== null && open.track === track && open.name === name;
          return (
          <li
            key={`${name}-${i}`}
            draggable
            data-testid="effect-slot"
            data-effect={name}
            data-open={isOpen}
            onClick={() => onOpen({ track, name })}
            onDragStart={(e) => {
              e.dataTransfer.effectAllowed = "move";
              e.dataTransfer.setData("text/plain", String(i));
              setDragFrom(i);
            }}
            onDragOver={(e) => {
              if (dragFrom === null) return;
              e.preventDefault();
              setOver(i);
            }}
            onDragLeave={() => setOver((o) => (o === i ? null : o))}
            onDrop={(e) => {
              e.preventDefault();
              const from = dragFrom;
              setDragFrom(null);
              setOver(null);
              if (from !== null && from !== i) void fx.moveEffect(track, from, i);
            }}
            onDragEnd={() => {
              setDragFrom(null);
              setOver(null);
            }}
            className={`flex w-[112px] shrink-0 cursor-grab flex-col gap-1 rounded border bg-panel-850 px-2 py-1.5 active:cursor-grabbing ${
              over === i && dragFrom !== i ? "border-accent" : isOpen ? "border-ink-400" : "border-panel-700"
            } ${dragFrom === i ? "opacity-50" : ""}`}
            style={isOpen ? { boxShadow: `inset 0 -2px 0 ${colour}` } : undefined}
          >
            <Effect track={track} name={name} colour={colour} open={isOpen} onOpen={() => onOpen({ track, name })} />
          </li>
          );
        })}
        {order !== undefined && order.length === 0 && <li className="self-center text-xs text-ink-500">No effects in the chain</li>}
      </ol>
    </div>
  );
}

function Effect({ track, name, colour, open, onOpen }: { track: number; name: string; colour: string; open: boolean; onOpen: () => void }) {
  const fx = useFxSlice();
  const on = useStore((s) => effectEnabled(s.tracks[track], name));
  const eq = useStore((s) => (name === "Filter" ? switchOn(s.tracks[track], EQ_SWITCH) : null));
  const label = effectInfo(name)?.label ?? name;
  return (
    <>
      <div className="flex items-center justify-between gap-1">
        <button
          type="button"
          aria-expanded={open}
          aria-label={`${label} parameters`}
          onClick={onOpen}
          className={`h-5 min-w-5 truncate text-left text-[11px] font-semibold tracking-wide uppercase ${open ? "text-ink-100" : "text-ink-200 hover:text-ink-100"}`}
        >
          {label}
        </button>
        <Switch label={`${label} on`} on={on} colour={colour} onToggle={() => on !== null && void fx.setEffectEnabled(track, name, !on)} />
      </div>
      {name === "Compressor" ? (
        <GainReduction track={track} on={on === true} />
      ) : eq !== null ? (
        <div className="flex h-5 items-center justify-between">
          <span className="text-[11px] text-ink-400">EQ</span>
          <Switch label="EQ on" on={eq} colour={colour} onToggle={() => void fx.setSwitch(track, EQ_SWITCH, !eq)} />
        </div>
      ) : (
        <div className="h-5" />
      )}
    </>
  );
}

/** The parameters of one effect of a chain, with the parameter panel's own groups and knobs. */
function EffectParameters({ track, name }: { track: number; name: string }) {
  const info = useStore((s) => s.tracks[track]);
  const edits = useParameterEdits(track);
  const modulation = useTrackModulation(info?.trackId);
  const sync = useSyncState(info?.parameters);
  const prefixes = useMemo(() => {
    const prefix = effectInfo(name)?.prefix;
    if (prefix === undefined) return [];
    // The EQ runs inside the filter's slot, so its parameters show with the filter's.
    return name === "Filter" ? [prefix, "eq_"] : [prefix];
  }, [name]);
  const previous = useRef<ParameterGroup[]>([]);
  const parameters = info?.parameters;
  const groups = useMemo(
    () => (previous.current = keepUnchangedGroups(previous.current, groupParameters((parameters ?? []).filter((p) => prefixes.some((x) => p.id.startsWith(x)))))),
    [parameters, prefixes],
  );
  if (!info) return null;
  const colour = trackColour(track);
  const label = effectInfo(name)?.label ?? name;
  const owner = info.isMaster ? "Master" : info.name;
  return (
    <section className="flex flex-col gap-1 border-t border-panel-700 pt-2" data-testid="effect-parameters" data-track-index={track} data-effect-name={name} aria-label={`${owner} ${label} parameters`}>
      <h3 className="text-[11px] font-semibold tracking-wider text-ink-400 uppercase">
        <span style={{ color: trackTextColour(track) }}>{owner}</span> · {label}
      </h3>
      {groups.length === 0 ? (
        <div className="text-xs text-ink-500">This effect has no parameters to set.</div>
      ) : (
        <KnobModulationContext.Provider value={modulation}>
        <SyncContext.Provider value={sync}>
        <div className="flex flex-wrap items-start gap-2">
          {groups.map((group) => (
            <GroupCard key={group.name} group={group} color={colour} trackLocked={info.locked} edits={edits} />
          ))}
        </div>
        </SyncContext.Provider>
        </KnobModulationContext.Provider>
      )}
    </section>
  );
}

function Switch({ label, on, colour, onToggle }: { label: string; on: boolean | null; colour: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={on === true}
      aria-label={label}
      disabled={on === null}
      onClick={onToggle}
      className={`h-5 w-8 rounded-full border text-[11px] font-bold disabled:opacity-30 ${on ? "border-transparent" : "border-panel-600 text-ink-500"}`}
      style={on ? { background: colour, color: inkOn(colour) } : undefined}
    >
      {on ? "ON" : "OFF"}
    </button>
  );
}

const GR_RANGE_DB = 24;

/** How far the compressor pulls the level down, from the live meter values;
    a compressor switched off reduces nothing and reads "off". */
function GainReduction({ track, on }: { track: number; on: boolean }) {
  const live = useLive("compressor", (s) => s.live.compressor[track]);
  const running = on && live?.on !== false;
  const db = running ? Math.abs(live?.gr ?? 0) : 0;
  const shown = Math.min(GR_RANGE_DB, db);
  return (
    <div className="flex h-5 items-center gap-1" title={running ? "Gain reduction" : "Gain reduction: the compressor is off"}>
      <div className="relative h-1.5 flex-1 overflow-hidden rounded bg-panel-950" role="meter" aria-label="Gain reduction" aria-valuemin={0} aria-valuemax={GR_RANGE_DB} aria-valuenow={shown}>
        <div className="absolute inset-y-0 right-0 bg-accent" style={{ width: `${(shown / GR_RANGE_DB) * 100}%` }} />
      </div>
      <span className="shrink-0 text-right text-[11px] whitespace-nowrap text-ink-400 tabular-nums" data-testid="gain-reduction">
        {!running ? "off" : db < 0.05 ? "0.0 dB" : `-${db.toFixed(1)} dB`}
      </span>
    </div>
  );
}
