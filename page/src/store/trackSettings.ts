// A drum track's playback settings: the action that sets each, its payload
// key, the range the engine keeps it in and the page's undo record for it.

import { Code } from "../bridge/codes";
import type { Track } from "../bridge/events";

export type TrackSetting = "length" | "clockDivider" | "playbackMode" | "swing" | "humanize" | "chokeGroup";

export interface TrackSettingInfo {
  code: number;
  payloadKey: string;
  min: number;
  max: number;
  integer: boolean;
  /** The property of the "track_metadata" undo record, or null where the engine has none. */
  undoProperty: string | null;
  /** The undo step's name. */
  name: string;
}

export const trackSettings: Record<TrackSetting, TrackSettingInfo> = {
  length: { code: Code.SET_TRACK_LENGTH, payloadKey: "length", min: 1, max: 64, integer: true, undoProperty: "length", name: "Track Length" },
  clockDivider: { code: Code.SET_TRACK_CLOCK_DIVIDER, payloadKey: "divider", min: 1, max: 8, integer: true, undoProperty: "clockDivider", name: "Track Speed" },
  playbackMode: { code: Code.SET_TRACK_PLAYBACK_MODE, payloadKey: "playbackMode", min: 0, max: 5, integer: true, undoProperty: "playbackMode", name: "Playback Mode" },
  swing: { code: Code.SET_TRACK_SWING, payloadKey: "swing", min: 50, max: 75, integer: false, undoProperty: "swing", name: "Swing" },
  humanize: { code: Code.SET_TRACK_HUMANIZE, payloadKey: "humanize", min: 0, max: 50, integer: false, undoProperty: "humanize", name: "Humanize" },
  chokeGroup: { code: Code.SET_TRACK_CHOKE_GROUP, payloadKey: "chokeGroup", min: -1, max: 7, integer: true, undoProperty: null, name: "Choke Group" },
};

export const trackSettingNames = Object.keys(trackSettings) as TrackSetting[];

export const PLAYBACK_MODES = ["Forward", "Reverse", "Even", "Odd", "Random", "Pendulum"];

/** The value as the engine will keep it. */
export function clampSetting(setting: TrackSetting, value: number): number {
  const info = trackSettings[setting];
  const v = Math.max(info.min, Math.min(info.max, Number.isFinite(value) ? value : info.min));
  return info.integer ? Math.round(v) : Math.round(v * 10) / 10;
}

export function settingOf(track: Track, setting: TrackSetting): number {
  return track[setting];
}
