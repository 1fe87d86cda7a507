import { useState } from "react";
import { trackColour, useStore, useStoreInstance } from "../store";
import { Knob, ValueEntry } from "./controls";
import { MuteSolo, VolumeFader, volumeText } from "./TrackControls";
import { LevelMeter } from "./LevelMeter";
import { makeSpec, panText, valueFromText } from "./parameterDisplay";
import { trackTextColour } from "./trackText";

/** A channel strip for every drum track, then the master, as tall as the tab
    and as wide as the tab gives them room for. */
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
  const name = master ? "Master" : track.name;
  return (
    <div
      data-testid="mixer-strip"
      data-track-index={index}
      onClick={() => store.selectTrack(index)}
      className={`flex min-h-[220px] max-w-[104px] min-w-[68px] flex-1 flex-col items-center gap-1 rounded border px-1 pt-1 pb-1.5 [&>*]:shrink-0 ${
        master ? "sticky right-0 border-panel-600 bg-panel-800" : selected ? "border-panel-600 bg-panel-850" : "border-transparent bg-panel-850/60"
      }`}
    >
      <div className="h-0.5 w-8 rounded" style={{ background: colour }} />
      <div className="flex h-7 w-full items-center justify-center" title={name}>
        <span className="line-clamp-2 w-full text-center text-[11px] leading-[14px] font-semibold break-words" style={{ color: selected || master ? trackTextColour(index) : undefined }}>
          {name}
        </span>
      </div>
      <div onClick={(e) => e.stopPropagation()}>
        <Knob
          label={`${name} pan`}
          hideLabel
          size={30}
          value={track.mixer.pan}
          min={-1}
          max={1}
          step={0.01}
          defaultValue={0}
          colour={colour}
          formatter={panText}
          description={`${name} pan ${panText(track.mixer.pan)}`}
          onChange={(v) => store.setPan(index, v)}
          onBegin={() => store.beginGesture("Pan")}
          onCommit={() => store.endGesture()}
          className="w-[56px]"
        />
      </div>
      {/* The fader takes the height the strip has left. */}
      <div className="flex min-h-[88px] flex-1 items-stretch gap-1.5 !shrink" onClick={(e) => e.stopPropagation()} title={`${name} volume ${volumeText(track.mixer.volume)}`}>
        <VolumeFader index={index} orientation="vertical" length="100%" className="h-full" />
        <LevelMeter track={index} stereo className="h-full" />
      </div>
      <VolumeReadout index={index} name={name} />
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

// A volume typed in dB: "-6", "-6 dB", "-inf".
const typedVolume = (master: boolean) => makeSpec({ min: 0, max: master ? 1 : 2, reads: "gain" });

/** The strip's volume in dB; a double-click (or Enter) types one. */
function VolumeReadout({ index, name }: { index: number; name: string }) {
  const store = useStoreInstance();
  const volume = useStore((s) => s.tracks[index]?.mixer.volume ?? 0);
  const master = useStore((s) => s.tracks[index]?.isMaster ?? false);
  const [typing, setTyping] = useState(false);
  const text = volumeText(volume);
  const apply = (typed: string) => {
    const next = valueFromText(typedVolume(master), typed, text);
    if (next === null) return false;
    if (next !== volume) {
      store.beginGesture(master ? "Master Volume" : "Track Volume");
      void Promise.resolve(store.setVolume(index, next)).finally(() => store.endGesture());
    }
    return true;
  };
  return (
    <div className="flex h-4 w-full items-center justify-center" onClick={(e) => e.stopPropagation()}>
      {typing ? (
        <ValueEntry initial={text} label={`${name} volume in dB`} onApply={apply} onClose={() => setTyping(false)} className="w-full" testId="mixer-volume-entry" />
      ) : (
        <span
          role="button"
          tabIndex={0}
          className="tabular cursor-text text-[11px] leading-4 whitespace-nowrap text-ink-200"
          data-testid="mixer-volume"
          title={`${name} volume ${text}: double-click to type one`}
          onDoubleClick={() => setTyping(true)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              setTyping(true);
            }
          }}
        >
          {text}
        </span>
      )}
    </div>
  );
}
