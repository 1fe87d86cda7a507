import { useMemo, useState } from "react";
import type { TrackParameter } from "../../bridge/events";
import { STEPS_PER_PAGE, useStore } from "../../store";
import { useFxSlice, type RandomMode } from "../../store/fx";
import { controlSpec, isFraction, isSwitch, shownUnit, stepDecimals, type ControlSpec } from "../parameterDisplay";

const MODES: [RandomMode, string][] = [
  ["trackParameters", "Values"],
  ["stepParameters", "Step values"],
  ["pattern", "Steps"],
  ["all", "All"],
];

const button = "h-6 rounded border border-panel-600 bg-panel-800 px-2 text-[11px] font-semibold text-ink-200 hover:bg-panel-700 disabled:opacity-40";
const field = "h-6 w-[64px] rounded border border-panel-700 bg-panel-950 px-1 text-right text-[11px] tabular-nums text-ink-100";

/** A voice's own parameters can have their step values randomised one by one. */
const isVoiceParameter = (p: TrackParameter) => p.category === "Voice" && !p.id.startsWith("trigger_");

/** Random patterns and values for the selected track, inside ranges the user sets, and for the whole song. */
export function RandomiseView({ className = "" }: { className?: string }) {
  const fx = useFxSlice();
  const track = useStore((s) => s.selectedTrack);
  const info = useStore((s) => s.tracks[s.selectedTrack]);
  const stepPage = useStore((s) => s.stepPage);
  const [density, setDensity] = useState(0.3);
  const [mode, setMode] = useState<RandomMode>("trackParameters");
  const [pageOnly, setPageOnly] = useState(false);
  // Per parameter id: chosen, and the range (absent: the parameter's own).
  const [chosen, setChosen] = useState<Record<string, boolean>>({});
  const [ranges, setRanges] = useState<Record<string, [number, number]>>({});

  const parameters = useMemo(() => (info?.parameters ?? []).filter((p) => !p.id.endsWith("_enabled") && p.id !== "enabled"), [info]);
  const rangeOf = (p: TrackParameter): [number, number] => ranges[p.id] ?? [p.minValue, p.maxValue];
  const setBound = (p: TrackParameter, which: 0 | 1, v: number) => {
    if (!Number.isFinite(v)) return;
    const r = rangeOf(p).slice() as [number, number];
    r[which] = Math.max(p.minValue, Math.min(p.maxValue, v));
    setRanges((x) => ({ ...x, [p.id]: r }));
  };

  const randomiseChosen = () => {
    const steps = pageOnly ? Array.from({ length: STEPS_PER_PAGE }, (_, i) => stepPage * STEPS_PER_PAGE + i) : [];
    const list = parameters
      .filter((p) => chosen[p.id])
      .map((p) => {
        const [minValue, maxValue] = rangeOf(p);
        return { paramId: p.id, minValue, maxValue, stepIndices: steps };
      });
    void fx.randomiseWithRanges(track, mode, list);
  };

  if (!info) return null;
  return (
    <div className={`flex gap-3 p-2 text-[11px] ${className}`} data-testid="randomiser">
      <div className="flex w-[200px] shrink-0 flex-col gap-2">
        <div className="text-[11px] font-semibold tracking-wide text-ink-400 uppercase">{info.isMaster ? "Master" : info.name}</div>
        {!info.isMaster && (
          <label className="flex items-center gap-2">
            <span className="w-[48px] text-ink-400">Density</span>
            <input type="range" min={0} max={1} step={0.05} value={density} onChange={(e) => setDensity(Number(e.target.value))} className="h-5 w-[80px] accent-accent" aria-label="Density" />
            <span className="w-[32px] text-right tabular-nums">{Math.round(density * 100)}%</span>
          </label>
        )}
        {!info.isMaster && (
          <button type="button" className={button} onClick={() => void fx.randomisePatternForTrack(track, density)}>
            Randomise steps
          </button>
        )}
        <div className="mt-1 text-[11px] font-semibold tracking-wide text-ink-400 uppercase">Whole song</div>
        <div className="flex flex-wrap gap-1">
          <button type="button" className={button} onClick={() => void fx.randomiseSong("pattern")}>
            Patterns
          </button>
          <button type="button" className={button} onClick={() => void fx.randomiseSong("trackParameters")}>
            Values
          </button>
          <button type="button" className={button} onClick={() => void fx.randomiseSong("stepParameters")}>
            Step values
          </button>
        </div>
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex items-center gap-2">
          <div className="flex rounded border border-panel-700" role="radiogroup" aria-label="What to randomise">
            {MODES.map(([m, label]) => (
              <button key={m} type="button" role="radio" aria-checked={mode === m} onClick={() => setMode(m)} className={`h-6 px-2 ${mode === m ? "bg-panel-700 text-ink-100" : "text-ink-400"}`}>
                {label}
              </button>
            ))}
          </div>
          <label className="flex items-center gap-1 text-ink-400">
            <input type="checkbox" checked={pageOnly} onChange={(e) => setPageOnly(e.target.checked)} className="h-5 w-5 accent-accent" />
            Steps {stepPage * STEPS_PER_PAGE + 1}–{(stepPage + 1) * STEPS_PER_PAGE} only
          </label>
          <div className="flex-1" />
          <button type="button" className={button} data-testid="randomise-ranges" disabled={!parameters.some((p) => chosen[p.id])} onClick={randomiseChosen}>
            Randomise
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto rounded border border-panel-700">
          <table className="w-full">
            <tbody>
              {parameters.map((p) => {
                const [lo, hi] = rangeOf(p);
                return (
                  <tr key={p.id} className="border-b border-panel-800" data-testid="random-range" data-param-id={p.id}>
                    <td className="w-6 pl-1">
                      <input type="checkbox" aria-label={`Randomise ${p.name}`} checked={chosen[p.id] === true} disabled={p.locked} onChange={(e) => setChosen((c) => ({ ...c, [p.id]: e.target.checked }))} className="h-5 w-5 accent-accent" />
                    </td>
                    <td className="w-[72px] text-ink-500">{p.category}</td>
                    <td className="max-w-0 truncate" title={p.name}>{p.name}</td>
                    <td className="w-[96px]">
                      <RangeField spec={controlSpec(p)} label={`${p.name} from`} value={lo} onChange={(v) => setBound(p, 0, v)} />
                    </td>
                    <td className="w-[96px]">
                      <RangeField spec={controlSpec(p)} label={`${p.name} to`} value={hi} onChange={(v) => setBound(p, 1, v)} />
                    </td>
                    <td className="w-[64px] pr-1 text-right">
                      {isVoiceParameter(p) && (
                        <button type="button" className={button} title="Random step values for this parameter" onClick={() => void fx.randomiseStepsOfParameter(track, p.id)}>
                          Steps
                        </button>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </div>
    </div>
  );
}

/** One end of a range in the parameter's own terms: a choice by its label,
    an amount in percent, a number with its unit. */
function RangeField({ spec, label, value, onChange }: { spec: ControlSpec; label: string; value: number; onChange: (value: number) => void }) {
  if (spec.labels.length > 0 || isSwitch(spec)) {
    const labels = spec.labels.length > 0 ? spec.labels : ["Off", "On"];
    return (
      <select className={`${field} w-[88px] text-left`} aria-label={label} value={Math.round(value - spec.min)} onChange={(e) => onChange(spec.min + Number(e.target.value))}>
        {labels.map((l, i) => (
          <option key={i} value={i}>
            {l}
          </option>
        ))}
      </select>
    );
  }
  const scale = isFraction(spec) ? 100 : 1;
  const decimals = spec.step > 0 ? stepDecimals(spec.step * scale) : 3;
  const unit = isFraction(spec) ? "%" : shownUnit(spec.unit);
  return (
    <span className="flex items-center gap-1">
      <input
        className={field}
        aria-label={label}
        type="number"
        step={spec.step > 0 ? spec.step * scale : "any"}
        value={Number((value * scale).toFixed(decimals))}
        onChange={(e) => e.target.value !== "" && onChange(Number(e.target.value) / scale)}
      />
      <span className="w-5 text-ink-400">{unit}</span>
    </span>
  );
}
