import { trackColour, useStore, useStoreInstance } from "../store";
import { Slider } from "./controls";
import { gainText } from "./parameterDisplay";

const MASTER_DEFAULT = 0.8;
const TRACK_DEFAULT = 1;

/** A volume's text: "-6.0 dB", "-inf dB". */
export const volumeText = (gain: number) => `${gainText(gain)} dB`;

/** A track's volume, a linear gain of 0 to 2 for a drum track and 0 to 1 for
    the master, along a console's decibel travel (unity at three quarters of a
    drum track's fader). `length` in pixels, or a CSS length. */
export function VolumeFader({ index, orientation = "horizontal", length, className }: { index: number; orientation?: "vertical" | "horizontal"; length: number | string; className?: string }) {
  const store = useStoreInstance();
  const track = useStore((s) => s.tracks[index]);
  if (!track) return null;
  const master = track.isMaster;
  return (
    <Slider
      orientation={orientation}
      label={`${master ? "Master" : track.name} volume`}
      showLabel={false}
      hideValue
      value={track.mixer.volume}
      min={0}
      max={master ? 1 : 2}
      taper="gain"
      defaultValue={master ? MASTER_DEFAULT : TRACK_DEFAULT}
      length={length}
      colour={trackColour(index)}
      formatter={volumeText}
      className={className}
      onChange={(v) => store.setVolume(index, v)}
      onBegin={() => store.beginGesture(master ? "Master Volume" : "Track Volume")}
      onCommit={() => store.endGesture()}
    />
  );
}

function Toggle({ label, title, on, onColour, onClick, testId }: { label: string; title: string; on: boolean; onColour: string; onClick: (alt: boolean) => void; testId: string }) {
  return (
    <button
      title={title}
      aria-label={title}
      aria-pressed={on}
      data-testid={testId}
      onClick={(e) => {
        e.stopPropagation();
        onClick(e.altKey);
      }}
      className={`h-5 w-5 shrink-0 rounded text-[11px] font-bold ${on ? `${onColour} text-panel-950` : "bg-panel-700 text-ink-400 hover:text-ink-100"}`}
    >
      {label}
    </button>
  );
}

/** Mute and solo of a drum track; Alt with solo solos this track alone. */
export function MuteSolo({ index }: { index: number }) {
  const store = useStoreInstance();
  const track = useStore((s) => s.tracks[index]);
  if (!track) return null;
  return (
    <>
      <Toggle label="M" title={`Mute ${track.name}`} on={track.mixer.mute} onColour="bg-amber-400" testId="mute" onClick={() => void store.setMute(index, !track.mixer.mute)} />
      <Toggle label="S" title={`Solo ${track.name} (Alt: only this one)`} on={track.mixer.solo} onColour="bg-sky-400" testId="solo" onClick={(alt) => void store.setSolo(index, !track.mixer.solo, alt)} />
    </>
  );
}
