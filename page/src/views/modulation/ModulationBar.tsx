import { useRef } from "react";
import { useStore, useStoreInstance } from "../../store";
import { sourceName, useModulationState, useModulationView, type Modulation } from "../../store/modulation";
import { stepsLabel, stepValue } from "../stepValues";
import { ALL_SOURCES as sources, sourceValue } from "./sources";

export interface ModulationBarProps {
  mod: Modulation;
  trackIndex: number;
  /** The track has step values to clear. */
  hasStepValues: boolean;
}

const barButton = "h-5 shrink-0 rounded px-1.5 text-[11px] font-semibold";

/** Above the parameters: the mapping mode (pick a macro or LFO, then click
    parameters), the picking of steps whose own values the knobs then set,
    and the clearing of step values. */
export function ModulationBar({ mod, trackIndex, hasStepValues }: ModulationBarProps) {
  const store = useStoreInstance();
  const armed = useModulationView(mod, (v) => v.armed);
  const held = useModulationView(mod, (v) => v.held);
  const ms = useModulationState();
  const picked = useStore((s) => (s.stepSelection?.track === trackIndex ? s.stepSelection.steps : null));
  const picking = useStore((s) => s.pickingSteps);
  const track = useStore((s) => s.tracks[trackIndex]);
  const bar = useRef<HTMLDivElement>(null);
  // A Done goes away with its mode: the focus waits on the bar, where Enter
  // reaches neither another button nor the grid's selected step.
  const done = (end: () => void) => {
    bar.current?.focus();
    end();
  };
  const select = (value: string) => {
    const src = sources.find((s) => sourceValue(s) === value) ?? null;
    mod.arm(src);
  };
  const canPick = track !== undefined && !track.isMaster;
  const hint =
    held !== null && held.track === trackIndex
      ? `Holding step ${held.step + 1}: move a knob to give the step its value`
      : picking
        ? "Click steps to pick them, then move a knob to give them their own value"
        : "Shift-click steps (Alt-click plays one) to give them their own values";
  // The parameters some picked step has its own value of.
  const pickedOwn = picked === null || track === undefined ? [] : track.parameters.filter((p) => picked.some((s) => stepValue(p, s) !== null));

  // Each button has its own key: when the bar changes mode under a focused
  // button, React must not hand that element (and with it the next Enter or
  // Space) to a button of another action.
  return (
    <div ref={bar} tabIndex={-1} className="flex h-7 shrink-0 items-center gap-1.5 border-b border-white/8 px-2 text-[11px] outline-none" data-testid="modulation-bar">
      <label className="text-white/70" htmlFor="map-source">
        Map
      </label>
      <select
        id="map-source"
        aria-label="Map source"
        value={armed === null ? "" : sourceValue(armed)}
        onChange={(e) => select(e.target.value)}
        className={"h-5 rounded-sm px-0.5 text-[11px] outline-none " + (armed === null ? "bg-black/50 text-white/80" : "bg-amber-400 text-[#000]")}
      >
        <option value="">Off</option>
        {sources.map((s) => (
          <option key={sourceValue(s)} value={sourceValue(s)}>
            {sourceName(ms, s)}
          </option>
        ))}
      </select>
      {armed !== null ? (
        <>
          <span className="truncate text-amber-200 light:text-amber-800" title={`Click a parameter to map ${sourceName(ms, armed)}; drag it up or down for the amount.`}>
            Click a parameter to map {sourceName(ms, armed)}; drag it up or down for the amount.
          </span>
          <button key="end-mapping" type="button" onClick={() => done(() => mod.arm(null))} className={`ml-auto bg-white/15 text-white hover:bg-white/25 ${barButton}`}>
            Done
          </button>
        </>
      ) : picked !== null ? (
        <>
          <span className="min-w-0 truncate font-semibold text-sky-200 light:text-sky-800" data-testid="picked-hint" title={`Steps ${picked.map((s) => s + 1).join(", ")}`}>
            {stepsLabel(picked)}: the knobs set {picked.length === 1 ? "its" : "their"} own values
          </span>
          <button
            key="clear-picked"
            type="button"
            disabled={pickedOwn.length === 0}
            onClick={() => void store.setStepValues(trackIndex, picked, pickedOwn.map((p) => ({ paramId: p.id, value: null })), { description: "Clear Step Values" })}
            className={`ml-auto text-white/80 hover:bg-white/10 disabled:opacity-40 ${barButton}`}
          >
            Clear {picked.length === 1 ? "its" : "their"} values
          </button>
          <button key="let-go" type="button" onClick={() => done(() => store.clearStepSelection())} title="Let the steps go (Esc)" className={`bg-sky-300 text-black hover:bg-sky-200 ${barButton}`}>
            Done
          </button>
        </>
      ) : (
        <>
          <span className="min-w-0 truncate text-white/70" data-testid="hold-hint" title={hint}>
            {hint}
          </span>
          {canPick && (
            <button
              key="pick"
              type="button"
              aria-pressed={picking}
              onClick={() => store.setPickingSteps(!picking)}
              title={picking ? "Clicks on steps turn them on and off again" : "Clicks on steps pick them instead of turning them on and off"}
              className={`ml-auto ${barButton} ${picking ? "bg-sky-300 text-black" : "text-white/80 hover:bg-white/10"}`}
            >
              Pick steps
            </button>
          )}
          <button
            key="clear-all"
            type="button"
            disabled={!hasStepValues}
            onClick={() => void mod.clearStepValues(trackIndex)}
            className={`${canPick ? "" : "ml-auto "}text-white/80 hover:bg-white/10 disabled:opacity-40 ${barButton}`}
          >
            Clear step values
          </button>
        </>
      )}
    </div>
  );
}
