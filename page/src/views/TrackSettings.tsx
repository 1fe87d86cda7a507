import { useRef } from "react";
import { trackColour, useStore, useStoreInstance } from "../store";
import { PLAYBACK_MODES, type TrackSetting } from "../store/trackSettings";
import { ParameterKnob } from "./ParameterKnob";
import { makeSpec, ParameterType, type ControlSpec } from "./parameterDisplay";

const count = (n: number, from: number, label: (i: number) => string) => Array.from({ length: n }, (_, i) => label(i + from));

/** A setting shown on a knob, and for one that reads the other way round, how its values map to the knob's. */
interface Row {
  setting: TrackSetting;
  label: string;
  spec: ControlSpec;
  description: string;
  /** Its own inverse: the knob's value for the setting's, and back. */
  flip?: (v: number) => number;
}

// The knob runs from the slowest division at the bottom to every step at the top, so up is faster.
const MAX_DIVIDER = 8;
const speedFlip = (v: number) => MAX_DIVIDER + 1 - v;

const rows: Row[] = [
  {
    setting: "length",
    label: "Length",
    spec: makeSpec({ min: 1, max: 64, step: 1, defaultValue: 16, unit: "steps", format: "%d", minValueLabel: "1 step", type: ParameterType.integer, coarse: 0.006 }),
    description: "How many steps the track plays before it starts again; tracks of different lengths drift against each other",
  },
  {
    setting: "clockDivider",
    label: "Speed",
    spec: makeSpec({ min: 1, max: MAX_DIVIDER, step: 1, defaultValue: speedFlip(1), labels: count(MAX_DIVIDER, 1, (i) => `1/${speedFlip(i)}`), type: ParameterType.integer, coarse: 0.02 }),
    description: "Up is faster: 1/1 plays every step of the song, 1/2 holds each step for two, 1/8 for eight",
    flip: speedFlip,
  },
  {
    setting: "playbackMode",
    label: "Direction",
    spec: makeSpec({ min: 0, max: 5, step: 1, labels: PLAYBACK_MODES, type: ParameterType.choice, coarse: 0.02 }),
    description: "The order in which the track walks its steps",
  },
  {
    setting: "swing",
    label: "Swing",
    spec: makeSpec({ min: 50, max: 75, step: 0.5, defaultValue: 50, unit: "%", format: "%.1f", minValueLabel: "Off" }),
    description: "Delays every second step; 50 % is straight",
  },
  {
    setting: "humanize",
    label: "Humanize",
    spec: makeSpec({ min: 0, max: 50, step: 0.5, defaultValue: 0, unit: "ms", format: "%.1f", minValueLabel: "Off" }),
    description: "Moves each hit by a random time up to this much",
  },
  {
    setting: "chokeGroup",
    label: "Choke",
    spec: makeSpec({ min: -1, max: 7, step: 1, defaultValue: -1, labels: count(9, -1, (i) => (i < 0 ? "Off" : `Group ${i + 1}`)), type: ParameterType.choice, coarse: 0.02 }),
    description: "A hit stops the other tracks of its group, as an open hi-hat is cut by the closed one",
  },
];

/** The selected drum track's playback settings, as a card among the parameter groups. */
export function TrackSettings() {
  const store = useStoreInstance();
  const index = useStore((s) => s.selectedTrack);
  const track = useStore((s) => s.tracks[s.selectedTrack]);
  const tracks = useStore((s) => s.tracks);
  // The last value sent of the knob's gesture: the gesture ends once it is answered.
  const last = useRef<Promise<unknown>>(Promise.resolve());
  if (track === undefined || track.isMaster) return null;
  const colour = trackColour(index);
  const allSame = tracks.every((t) => t.isMaster || t.length === track.length);

  return (
    <div className="rounded-md border border-white/15 bg-white/[0.05] px-1.5 pb-1.5 pt-1" data-testid="track-settings" data-track-index={index}>
      <div className="flex h-5 items-center gap-2 px-0.5">
        <h3 className="text-[11px] font-semibold uppercase tracking-wider text-white/75">Track</h3>
        <span className="ml-auto" />
        <button
          type="button"
          disabled={allSame}
          onClick={() => void store.setAllLengths(track.length)}
          title={allSame ? "Every track has this length" : `Give every track ${track.length} steps`}
          className="h-5 rounded px-1.5 text-[11px] font-semibold text-white/75 hover:bg-white/10 disabled:opacity-40"
        >
          Length to all
        </button>
      </div>
      <div className="flex gap-x-0.5">
        {rows.map(({ setting, label, spec, description, flip = (v) => v }) => (
          <ParameterKnob
            key={setting}
            label={label}
            spec={spec}
            value={flip(track[setting])}
            color={colour}
            disabled={track.locked}
            description={description}
            testId={`track-${setting}`}
            onBegin={() => store.beginGesture(`${label} on ${store.trackLabel(index)}`)}
            onChange={(v) => (last.current = store.setTrackSetting(index, setting, flip(v)))}
            onEnd={() => void last.current.finally(() => store.endGesture())}
          />
        ))}
      </div>
    </div>
  );
}
