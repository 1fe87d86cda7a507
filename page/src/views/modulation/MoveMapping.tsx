import { useStore } from "../../store";
import { mappingsOn, sameSource, sourceName, useModulationState, type MappingRef, type Modulation } from "../../store/modulation";
import { ALL_SOURCES, sourceValue } from "./sources";

export interface MoveMappingProps {
  mod: Modulation;
  mapping: MappingRef;
  /** Called with the mapping's new place once the engine took the move. */
  onMoved: (to: MappingRef) => void;
}

const SEP = "\u0000";
const select = "h-5 min-w-0 rounded-sm bg-black/50 px-0.5 text-[11px] text-white/85 outline-none";

/** Under a mapping: where it goes, another macro or LFO or another parameter.
    A place that already has a mapping of that source is not offered. */
export function MoveMapping({ mod, mapping, onMoved }: MoveMappingProps) {
  const tracks = useStore((s) => s.tracks);
  const ms = useModulationState();
  const { source, trackId, paramId } = mapping;
  const move = async (to: MappingRef) => {
    const r = await mod.moveMapping(mapping, to);
    if (r.ok) onMoved(to);
  };
  const taken = (src: MappingRef["source"], t: string, p: string) => mappingsOn(ms, t, p).some((m) => sameSource(m.source, src));
  return (
    <li className="flex h-5 items-center gap-1 pl-3" data-testid="mapping-move" data-param-id={paramId} data-track-id={trackId}>
      <span className="text-[11px] text-white/70">Move to</span>
      <select
        aria-label="Move to source"
        className={select + " w-[84px]"}
        value={sourceValue(source)}
        onChange={(e) => {
          const to = ALL_SOURCES.find((s) => sourceValue(s) === e.target.value);
          if (to) void move({ source: to, trackId, paramId });
        }}
      >
        {ALL_SOURCES.map((s) => (
          <option key={sourceValue(s)} value={sourceValue(s)} disabled={!sameSource(s, source) && taken(s, trackId, paramId)}>
            {sourceName(ms, s)}
          </option>
        ))}
      </select>
      <select
        aria-label="Move to parameter"
        className={select + " flex-1"}
        value={`${trackId}${SEP}${paramId}`}
        onChange={(e) => {
          const [t, p] = e.target.value.split(SEP);
          if (t !== undefined && p !== undefined) void move({ source, trackId: t, paramId: p });
        }}
      >
        {/* A target whose track has gone still shows as where the mapping is. */}
        {!tracks.some((t) => t.trackId === trackId && t.parameters.some((p) => p.id === paramId)) && <option value={`${trackId}${SEP}${paramId}`}>{`${trackId} · ${paramId}`}</option>}
        {tracks.map((t) =>
          t.parameters.length === 0 ? null : (
            <optgroup key={t.trackId} label={t.name}>
              {t.parameters.map((p) => {
                const here = t.trackId === trackId && p.id === paramId;
                return (
                  <option key={p.id} value={`${t.trackId}${SEP}${p.id}`} disabled={!here && taken(source, t.trackId, p.id)}>
                    {`${t.name} · ${p.name}`}
                  </option>
                );
              })}
            </optgroup>
          ),
        )}
      </select>
    </li>
  );
}
