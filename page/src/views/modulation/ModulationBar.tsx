import { sourceName, useModulationState, useModulationView, type Modulation } from "../../store/modulation";
import { ALL_SOURCES as sources, sourceValue } from "./sources";

export interface ModulationBarProps {
  mod: Modulation;
  trackIndex: number;
  /** The track has step values to clear. */
  hasStepValues: boolean;
}

/** Above the parameters: the mapping mode (pick a macro or LFO, then click
    parameters), the hint for step values, and their clearing. */
export function ModulationBar({ mod, trackIndex, hasStepValues }: ModulationBarProps) {
  const armed = useModulationView(mod, (v) => v.armed);
  const held = useModulationView(mod, (v) => v.held);
  const ms = useModulationState();
  const select = (value: string) => {
    const src = sources.find((s) => sourceValue(s) === value) ?? null;
    mod.arm(src);
  };
  return (
    <div className="flex h-6 shrink-0 items-center gap-1.5 border-b border-white/8 px-2 text-[10px]" data-testid="modulation-bar">
      <label className="text-white/50" htmlFor="map-source">
        Map
      </label>
      <select
        id="map-source"
        aria-label="Map source"
        value={armed === null ? "" : sourceValue(armed)}
        onChange={(e) => select(e.target.value)}
        className={"h-4 rounded-sm px-0.5 text-[10px] outline-none " + (armed === null ? "bg-black/50 text-white/70" : "bg-amber-400 text-[#000]")}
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
          <span className="truncate text-amber-200 light:text-amber-800">Click a parameter to map {sourceName(ms, armed)}; drag it up or down for the amount.</span>
          <button type="button" onClick={() => mod.arm(null)} className="ml-auto h-4 rounded bg-white/15 px-1.5 font-semibold text-white hover:bg-white/25">
            Done
          </button>
        </>
      ) : (
        <span className="truncate text-white/40" data-testid="hold-hint">
          {held !== null && held.track === trackIndex ? `Holding step ${held.step + 1}: move a knob to give the step its value` : "Hold a step and move a knob to give that step its own value"}
        </span>
      )}
      {armed === null && (
        <button
          type="button"
          disabled={!hasStepValues}
          onClick={() => void mod.clearStepValues(trackIndex)}
          className="ml-auto h-4 shrink-0 rounded px-1.5 font-semibold text-white/60 hover:bg-white/10 disabled:opacity-30"
        >
          Clear step values
        </button>
      )}
    </div>
  );
}
