import { trackColour, useStore, useStoreInstance } from "../store";
import { Knob } from "./controls";
import { MuteSolo, VolumeFader } from "./TrackControls";
import { LevelMeter } from "./LevelMeter";
import { gainText, panText } from "./parameterDisplay";

/** A channel strip for every drum track, then the master. */
export function Mixer({ className = "" }: { className?: string }) {
  const count = useStore((s) => s.tracks.length);
  return (
    <div className={`flex items-stretch gap-1 overflow-x-auto p-2 ${className}`} data-testid="mixer">
      {Array.from({ length: count }, (_, i) => i)
        .filter((i) => i > 0)
        .map((i) => (
          <Strip key={i} index={i} />
        ))}
      <div className="flex-1" />
      {count > 0 && <Strip index={0} />}
    </div>
  );
}

function Strip({ index }: { index: number }) {
  const store = useStoreInstance();
  const track = useStore((s) => s.tracks[index]);
  const selected = useStore((s) => s.selectedTrack === index);
  if (!track) return null;
  const master = track.isMaster;
  const colour = trackColour(index);
  const volume = track.mixer.volume;
  return (
    <div
      data-testid="mixer-strip"
      data-track-index={index}
      onClick={() => store.selectTrack(index)}
      className={`flex w-[52px] shrink-0 flex-col items-center gap-1 rounded border px-0.5 pt-1 pb-1.5 [&>*]:shrink-0 ${
        master ? "sticky right-0 border-panel-600 bg-panel-800" : selected ? "border-panel-600 bg-panel-850" : "border-transparent bg-panel-850/60"
      }`}
    >
      <div className="h-0.5 w-8 rounded" style={{ background: colour }} />
      <div className="w-full truncate text-center text-[11px] font-semibold" style={{ color: selected || master ? colour : undefined }} title={track.name}>
        {master ? "Master" : track.name}
      </div>
      <div onClick={(e) => e.stopPropagation()}>
        <Knob
          label="Pan"
          hideLabel
          size={30}
          value={track.mixer.pan}
          min={-1}
          max={1}
          step={0.01}
          defaultValue={0}
          colour={colour}
          formatter={panText}
          onChange={(v) => store.setPan(index, v)}
          onBegin={() => store.beginGesture("Pan")}
          onCommit={() => store.endGesture()}
          className="w-[48px]"
        />
      </div>
      <div className="flex h-[88px] items-stretch gap-1.5" onClick={(e) => e.stopPropagation()}>
        <VolumeFader index={index} orientation="vertical" length={88} formatter={(v) => `${gainText(v)} dB`} />
        <LevelMeter track={index} stereo className="h-full" />
      </div>
      <div className="tabular h-3.5 text-[11px] leading-3.5 text-ink-200" data-testid="mixer-volume">
        {gainText(volume)} dB
      </div>
      {master ? (
        <div className="h-5" />
      ) : (
        <div className="flex gap-1">
          <MuteSolo index={index} />
        </div>
      )}
    </div>
  );
}

