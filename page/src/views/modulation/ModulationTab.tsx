import { Fragment, useState } from "react";
import { useLive, useStore, useStoreInstance, type PageState } from "../../store";
import { MAX_MAPPINGS, macroMappings, mappingCount, modulationOf, sameSource, sourceName, useModulationView, type Modulation, type Source } from "../../store/modulation";
import { ParameterKnob } from "../ParameterKnob";
import { hertzText, makeSpec, ScalingCurve, secondsText, type ControlSpec } from "../parameterDisplay";
import { AmountBar } from "./AmountBar";
import { MoveMapping } from "./MoveMapping";
import { DIVISIONS, hexColour, LFO_DIVISIONS, sourceColour, sourceLabel, WAVEFORMS } from "./sources";

const spec = (min: number, max: number, step: number, unit: string, format: string, defaultValue: number, curve: number = ScalingCurve.linear): ControlSpec =>
  makeSpec({ min, max, step, defaultValue, curve, unit, format });
// A macro's value and an LFO's phase offset are amounts of 0 to 1, read in percent.
const macroSpec = spec(0, 1, 0.001, "%", "%.1f", 0);
// The engine's and the host parameter's whole range of a free rate; the
// logarithmic taper keeps the slow rates as fine as the fast ones.
const rateSpec = spec(0.01, 100, 0.01, "Hz", "%.2f", 1, ScalingCurve.logarithmic);
const phaseSpec = spec(0, 1, 0.01, "%", "%.0f", 0);

export interface ModulationTabProps {
  className?: string;
  /** Called when the mapping mode starts, so the parameters can be shown. */
  onArm?: () => void;
}

/** The eight macros and eight LFOs, the mappings of the chosen one, and the
    switch into the mapping mode, where a click on a parameter maps it. */
export function ModulationTab({ className = "", onArm }: ModulationTabProps) {
  const store = useStoreInstance();
  const mod = modulationOf(store);
  const armed = useModulationView(mod, (v) => v.armed);
  const [chosen, setChosen] = useState<Source>({ kind: "macro", index: 0 });
  const count = useStore(mappingCount);
  const arm = (src: Source) => {
    setChosen(src);
    const on = !sameSource(armed, src);
    mod.arm(on ? src : null);
    if (on) onArm?.();
  };
  return (
    <section className={"flex min-h-0 gap-2 px-2 py-1 " + className} data-testid="modulation-tab">
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex items-center gap-2 text-[11px] uppercase tracking-wider text-white/70">
          <span>Macros</span>
          <span
            className={"ml-auto tabular-nums " + (count >= MAX_MAPPINGS ? "text-amber-300" : "")}
            data-testid="mapping-count"
            title="Macro and LFO mappings together; the engine takes at most 128"
          >
            {count} / {MAX_MAPPINGS} mappings{count >= MAX_MAPPINGS ? " (full)" : ""}
          </span>
        </div>
        <div className="flex gap-1 overflow-x-auto">
          {Array.from({ length: 8 }, (_, i) => (
            <MacroCard key={i} index={i} mod={mod} chosen={sameSource(chosen, { kind: "macro", index: i })} armed={sameSource(armed, { kind: "macro", index: i })} onChoose={setChosen} onArm={arm} />
          ))}
        </div>
        <div className="text-[11px] uppercase tracking-wider text-white/70">LFOs</div>
        <div className="flex gap-1 overflow-x-auto">
          {Array.from({ length: 8 }, (_, i) => (
            <LfoCard key={i} index={i} mod={mod} chosen={sameSource(chosen, { kind: "lfo", index: i })} armed={sameSource(armed, { kind: "lfo", index: i })} onChoose={setChosen} onArm={arm} />
          ))}
        </div>
      </div>
      <MappingList source={chosen} mod={mod} onChoose={setChosen} />
    </section>
  );
}

interface CardProps {
  index: number;
  mod: Modulation;
  chosen: boolean;
  armed: boolean;
  onChoose: (src: Source) => void;
  onArm: (src: Source) => void;
}

function MapButton({ armed, label, onClick }: { armed: boolean; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={armed}
      aria-label={`Map ${label}`}
      title={armed ? "Mapping: click parameters to map them. Click again to stop." : "Map to parameters"}
      onClick={onClick}
      className={"h-5 w-full rounded px-1.5 text-[11px] font-bold " + (armed ? "bg-amber-400 text-[#000]" : "bg-white/10 text-white/70 hover:bg-white/20")}
    >
      MAP
    </button>
  );
}

function cardClass(chosen: boolean): string {
  // The cards share the row's width, so that a macro's name reads whole.
  return "flex min-w-[78px] max-w-[150px] flex-1 flex-col gap-0.5 rounded-md border px-1 py-0.5 " + (chosen ? "border-white/40 bg-white/[0.08]" : "border-white/8 bg-white/[0.03]");
}

function Swatch({ label, colour, value, onPick }: { label: string; colour: string; value: string; onPick: (c: string) => void }) {
  return (
    <input
      type="color"
      aria-label={label}
      value={hexColour(value || "#ffffff")}
      onChange={(e) => onPick(e.target.value)}
      className="h-5 w-5 shrink-0 cursor-pointer appearance-none rounded-sm border-0 p-0"
      style={{ backgroundColor: colour }}
    />
  );
}

function MacroCard({ index, mod, chosen, armed, onChoose, onArm }: CardProps) {
  const src: Source = { kind: "macro", index };
  const value = useStore((s) => s.macros.values[index] ?? 0);
  const name = useStore((s) => s.macros.names[index] ?? `Macro ${index + 1}`);
  const colour = useStore((s) => sourceColour(s, src));
  const rawColour = useStore((s) => s.macros.colors[index] ?? "");
  const mapped = useStore((s) => macroMappings(s, index).length);
  const [editing, setEditing] = useState(false);
  return (
    <div className={cardClass(chosen)} data-testid="macro-card" data-index={index} onPointerDown={() => onChoose(src)}>
      <div className="flex h-5 items-center gap-1">
        <Swatch label={`${name} colour`} colour={colour} value={rawColour} onPick={(c) => void mod.setMacroColor(index, c)} />
        {editing ? (
          <input
            autoFocus
            aria-label={`Name of macro ${index + 1}`}
            defaultValue={name}
            maxLength={24}
            onFocus={() => mod.store.reportTextFocus(true)}
            onBlur={(e) => {
              mod.store.reportTextFocus(false);
              setEditing(false);
              void mod.renameMacro(index, e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") e.currentTarget.blur();
              if (e.key === "Escape") {
                e.currentTarget.value = name;
                e.currentTarget.blur();
              }
            }}
            className="h-5 min-w-0 flex-1 rounded-sm bg-black/50 px-0.5 text-[11px] text-white outline-none"
          />
        ) : (
          <span className="min-w-0 flex-1 truncate text-[11px] font-semibold text-white/85" title={`${name}: double-click to rename`} onDoubleClick={() => setEditing(true)} data-testid="macro-name">
            {name}
          </span>
        )}
      </div>
      <div className="flex items-end justify-between">
        <ParameterKnob
          label={`${mapped} mapped`}
          spec={macroSpec}
          value={value}
          color={colour}
          testId={`macro-${index}`}
          onBegin={() => void mod.selectMacroParameter(index)}
          onChange={(v) => void mod.setMacroValue(index, v, true)}
          onEnd={() => void mod.setMacroValue(index, mod.store.getState().macros.values[index] ?? 0, false)}
        />
      </div>
      <MapButton armed={armed} label={name} onClick={() => onArm(src)} />
    </div>
  );
}

function LfoCard({ index, chosen, armed, onChoose, onArm }: CardProps) {
  const src: Source = { kind: "lfo", index };
  const settings = useStore((s) => s.lfos[index]?.settings);
  const colour = useStore((s) => sourceColour(s, src));
  const phase = useLive("lfo", (s) => s.live.lfo.phases[index] ?? 0);
  const output = useLive("lfo", (s) => s.live.lfo.values[index] ?? 0);
  const mapped = useStore((s) => s.lfos[index]?.mappings.length ?? 0);
  const tempo = useStore((s) => s.transport.tempo);
  if (settings === undefined) return null;
  const at = `${Math.max(0, Math.min(1, phase)) * 100}%`;
  return (
    <div className={cardClass(chosen)} data-testid="lfo-card" data-index={index} onPointerDown={() => onChoose(src)}>
      <div className="flex h-5 items-center gap-1">
        <span className="h-2.5 w-2.5 shrink-0 rounded-sm" style={{ backgroundColor: colour }} />
        <span className="text-[11px] font-semibold text-white/85">LFO {index + 1}</span>
        {/* The shape's name stands beside the live strip, where the dot cannot cover it. */}
        <span className="min-w-0 truncate text-[11px] text-white/70" data-testid={`lfo-${index}-waveform`} title={WAVEFORMS[settings.waveform] ?? "Off"}>
          {WAVEFORMS[settings.waveform] ?? "Off"}
        </span>
        <span className="ml-auto text-[11px] text-white/70 tabular-nums">{mapped}</span>
      </div>
      {/* Where the LFO is now: the line's place is its phase, the dot's height its output. */}
      <span className="relative h-4 w-full rounded-sm bg-black/40" data-testid={`lfo-${index}-position`} data-phase={phase} title={`${WAVEFORMS[settings.waveform] ?? "Off"}, ${lfoRateText(settings, tempo)}`}>
        <span className="absolute top-0 h-full w-px bg-white/40" style={{ left: at }} />
        <span className="absolute h-1.5 w-1.5 -translate-x-1/2 -translate-y-1/2 rounded-full" style={{ left: at, top: `${50 - Math.max(-1, Math.min(1, output)) * 40}%`, backgroundColor: colour }} />
      </span>
      <MapButton armed={armed} label={`LFO ${index + 1}`} onClick={() => onArm(src)} />
    </div>
  );
}

/** The chosen LFO's shape and speed. */
function LfoSettings({ index, mod }: { index: number; mod: Modulation }) {
  const settings = useStore((s) => s.lfos[index]?.settings);
  const tempo = useStore((s) => s.transport.tempo);
  const colour = useStore((s) => sourceColour(s, { kind: "lfo", index }));
  if (settings === undefined) return null;
  const synced = settings.syncMode === 1;
  const select = "h-5 min-w-0 rounded-sm bg-black/50 px-0.5 text-[11px] text-white/85 outline-none";
  return (
    <div className="flex items-center gap-1 border-b border-white/8 px-2 py-0.5">
      <div className="flex flex-col gap-1">
        <div className="flex items-center gap-1">
          <Swatch label={`LFO ${index + 1} colour`} colour={colour} value={settings.color ?? ""} onPick={(c) => void mod.setLfoColor(index, c)} />
          <select aria-label={`LFO ${index + 1} waveform`} className={select + " w-[76px]"} value={settings.waveform} onChange={(e) => void mod.setLfoSetting(index, "waveform", Number(e.target.value))}>
            {WAVEFORMS.map((w, i) => (
              <option key={w} value={i}>
                {w}
              </option>
            ))}
          </select>
        </div>
        <div className="flex items-center gap-1">
          <button
            type="button"
            aria-pressed={synced}
            aria-label={`LFO ${index + 1} tempo sync`}
            onClick={() => void mod.setLfoSetting(index, "syncMode", synced ? 0 : 1)}
            className={"h-4 w-[38px] rounded text-[11px] font-bold " + (synced ? "bg-white/80 text-black" : "bg-white/10 text-white/70")}
          >
            SYNC
          </button>
          {synced && (
            <select aria-label={`LFO ${index + 1} division`} className={select + " w-[68px]"} value={settings.division} onChange={(e) => void mod.setLfoSetting(index, "division", Number(e.target.value))}>
              {DIVISIONS.map((d, i) => (
                <option key={d} value={i}>
                  {d}
                </option>
              ))}
            </select>
          )}
          {synced && (
            <span className="text-[11px] whitespace-nowrap text-white/70 tabular-nums" data-testid={`lfo-${index}-period`} title={`One period of ${DIVISIONS[settings.division] ?? "1/4"} at ${tempo} BPM`}>
              {lfoPeriodText(settings.division, tempo)}
            </span>
          )}
        </div>
      </div>
      {!synced && <LfoKnob label="Rate" spec={rateSpec} value={settings.freeRate} colour={colour} testId={`lfo-${index}-rate`} onChange={(v) => void mod.setLfoSetting(index, "freeRate", v)} />}
      <LfoKnob label="Phase" spec={phaseSpec} value={settings.phase} colour={colour} testId={`lfo-${index}-phase`} onChange={(v) => void mod.setLfoSetting(index, "phase", v)} />
    </div>
  );
}

/** An LFO's period at the tempo, as the engine times it: "1.94 s". */
function lfoPeriodText(division: number, tempo: number): string {
  return tempo > 0 ? secondsText(((LFO_DIVISIONS[division]?.beats ?? 1) * 60) / tempo) : "";
}

/** How fast an LFO runs: its division and period when synced, else its rate. */
function lfoRateText(settings: { syncMode: number; division: number; freeRate: number }, tempo: number): string {
  return settings.syncMode === 1 ? `${DIVISIONS[settings.division] ?? "1/4"} (${lfoPeriodText(settings.division, tempo)})` : hertzText(settings.freeRate);
}

function LfoKnob({ label, spec: s, value, colour, testId, onChange }: { label: string; spec: ControlSpec; value: number; colour: string; testId: string; onChange: (v: number) => void }) {
  return <ParameterKnob label={label} spec={s} value={value} color={colour} testId={testId} onBegin={() => {}} onChange={onChange} onEnd={() => {}} />;
}

interface Row {
  trackId: string;
  paramId: string;
  target: string;
  amount: number;
  bipolar: boolean;
}

function rowsOf(s: PageState, src: Source): Row[] {
  const name = (trackId: string, paramId: string) => {
    const t = s.tracks.find((x) => x.trackId === trackId);
    const p = t?.parameters.find((x) => x.id === paramId);
    return `${t?.name ?? trackId} · ${p?.name ?? paramId}`;
  };
  if (src.kind === "macro") return macroMappings(s, src.index).map((m) => ({ trackId: m.trackId, paramId: m.paramId, target: name(m.trackId, m.paramId), amount: m.range, bipolar: false }));
  return (s.lfos[src.index]?.mappings ?? []).map((m) => ({ ...m, target: name(m.trackId, m.paramId), amount: m.depth }));
}

/** The chosen source's mappings: drag an amount, flip an LFO's polarity,
    move one to another source or parameter, remove one or all. */
function MappingList({ source, mod, onChoose }: { source: Source; mod: Modulation; onChoose: (src: Source) => void }) {
  const state = useStore((s) => s);
  const [moving, setMoving] = useState<string | null>(null);
  const rows = rowsOf(state, source);
  const colour = sourceColour(state, source);
  const title = sourceName(state, source);
  return (
    <div className="flex w-[288px] shrink-0 flex-col rounded-md border border-white/8 bg-black/20" data-testid="mapping-list" data-source={`${source.kind}:${source.index}`}>
      <div className="flex h-6 shrink-0 items-center gap-1.5 border-b border-white/8 px-2">
        <span className="h-2.5 w-2.5 rounded-sm" style={{ backgroundColor: colour }} />
        <span className="truncate text-[11px] font-semibold text-white/85" title={title}>{title}</span>
        <span className="text-[11px] text-white/70 tabular-nums">{rows.length} mapped</span>
        <button
          type="button"
          disabled={rows.length === 0}
          onClick={() => void mod.clearMappings(source)}
          className="ml-auto h-5 rounded px-1.5 text-[11px] font-semibold text-white/70 hover:bg-white/10 disabled:opacity-30"
        >
          Clear all
        </button>
      </div>
      {source.kind === "lfo" && <LfoSettings index={source.index} mod={mod} />}
      <ul className="min-h-0 flex-1 overflow-y-auto p-1">
        {rows.length === 0 && <li className="p-2 text-[11px] text-white/70">Press MAP, then click parameters to map {title}.</li>}
        {rows.map((r) => {
          const rowKey = `${r.trackId}:${r.paramId}`;
          return (
            <Fragment key={rowKey}>
              <li className="flex min-h-6 items-center gap-1" data-testid="mapping-row" data-param-id={r.paramId} data-track-id={r.trackId}>
                <span className="min-w-0 flex-1 text-[11px] leading-3 break-words text-white/75" title={r.target}>
                  {r.target}
                </span>
                <AmountBar
                  value={r.amount}
                  color={colour}
                  label={`${source.kind === "macro" ? "Range" : "Depth"} of ${r.target}`}
                  testId="mapping-amount"
                  onChange={(v, commit) => void mod.setAmount(source, r.trackId, r.paramId, v, commit)}
                />
                {source.kind === "lfo" && (
                  <button
                    type="button"
                    aria-pressed={r.bipolar}
                    aria-label={`Bipolar ${r.target}`}
                    title="Bipolar: swings both ways around the value"
                    onClick={() => void mod.setBipolar(source.index, r.trackId, r.paramId, !r.bipolar)}
                    className={"h-5 w-5 rounded text-[11px] font-bold " + (r.bipolar ? "bg-white/80 text-black" : "bg-white/10 text-white/70")}
                  >
                    ±
                  </button>
                )}
                <button
                  type="button"
                  aria-pressed={moving === rowKey}
                  aria-label={`Move ${r.target}`}
                  title="Move to another macro, LFO or parameter"
                  onClick={() => setMoving(moving === rowKey ? null : rowKey)}
                  className={"h-5 w-5 rounded text-[11px] leading-none " + (moving === rowKey ? "bg-white/80 text-black" : "text-white/70 hover:bg-white/10 hover:text-white")}
                >
                  ⇄
                </button>
                <button type="button" aria-label={`Remove ${r.target}`} onClick={() => void mod.removeMapping(source, r.trackId, r.paramId)} className="h-5 w-5 rounded text-[11px] leading-none text-white/70 hover:bg-white/10 hover:text-white">
                  ×
                </button>
              </li>
              {moving === rowKey && (
                <MoveMapping
                  mod={mod}
                  mapping={{ source, trackId: r.trackId, paramId: r.paramId }}
                  onMoved={(to) => {
                    setMoving(null);
                    // The list follows the mapping to its new source.
                    if (!sameSource(to.source, source)) onChoose(to.source);
                  }}
                />
              )}
            </Fragment>
          );
        })}
      </ul>
    </div>
  );
}

export { sourceLabel };
