import { describe, expect, it } from "vitest";
import { Code } from "../bridge/codes";
import { FakeBridge } from "../bridge/fakeBridge";
import { Store } from "./store";
import type { TrackSetting } from "./trackSettings";

type Raw = Record<string, unknown>;

const track = (name: string, extra: Raw = {}): Raw => ({
  trackId: name.toLowerCase(), name, processorName: "ZibKick1Voice", isMaster: false, steps: [], parameters: [],
  length: 16, clockDivider: 1, swing: 50, humanize: 0, chokeGroup: -1, playbackMode: 0, ...extra,
});
const state = (tracks: Raw[]): Raw => ({ tracks: [track("Main FX", { isMaster: true }), ...tracks], currentPatternIndex: 0 });

/** A store over a fake engine that keeps each setting in its range and reports it after the reply, as the dispatcher does. */
async function started(tracks: Raw[]) {
  const fake = new FakeBridge().handle(Code.GET_SEQUENCER_STATE, state(tracks)).handle(Code.GET_PARAMETER_CONFIGURATION_JSON, "{}");
  const kept: Raw[] = [{}, ...tracks.map((t) => ({ ...t }))];
  const ranges: [number, string, string, number, number][] = [
    [Code.SET_TRACK_LENGTH, "length", "length", 1, 64],
    [Code.SET_TRACK_CLOCK_DIVIDER, "divider", "clockDivider", 1, 8],
    [Code.SET_TRACK_PLAYBACK_MODE, "playbackMode", "playbackMode", 0, 5],
    [Code.SET_TRACK_SWING, "swing", "swing", 50, 75],
    [Code.SET_TRACK_HUMANIZE, "humanize", "humanize", 0, 50],
    [Code.SET_TRACK_CHOKE_GROUP, "chokeGroup", "chokeGroup", -1, 7],
  ];
  for (const [code, payloadKey, field, lo, hi] of ranges)
    fake.handle(code, (p) => {
      const { trackIndex, [payloadKey]: v } = p as Record<string, number>;
      kept[trackIndex][field] = Math.max(lo, Math.min(hi, v));
      setTimeout(() => fake.emit("trackMetadataUpdate", { trackIndex, ...kept[trackIndex] }));
      return `Track ${trackIndex + 1} set`;
    });
  fake
    .handle(Code.RECORD_MINIMAL_UNDO, "Track metadata undo recorded")
    .handle(Code.BEGIN_PARAMETER_CHANGE, "Parameter change group started")
    .handle(Code.COMMIT_PARAMETER_CHANGE, "Parameter change group committed")
    .handle(Code.SET_TRACK_STEP_POSITION, "ok");
  const store = new Store(fake);
  await store.start();
  fake.calls.length = 0;
  return { fake, store };
}

const settle = () => new Promise((r) => setTimeout(r, 5));

describe("track settings", () => {
  it("reads humanize and the choke group with the rest of the track", async () => {
    const { store } = await started([track("Kick", { humanize: 12.5, chokeGroup: 3, length: 12 })]);
    expect(store.getState().tracks[1]).toMatchObject({ humanize: 12.5, chokeGroup: 3, length: 12 });
  });

  const rows: { setting: TrackSetting; value: number; sent: Raw; shown: number; undo: Raw | null }[] = [
    { setting: "length", value: 12, sent: { length: 12 }, shown: 12, undo: { property: "length", oldValue: 16, newValue: 12 } },
    { setting: "length", value: 99, sent: { length: 64 }, shown: 64, undo: { property: "length", oldValue: 16, newValue: 64 } },
    { setting: "clockDivider", value: 2, sent: { divider: 2 }, shown: 2, undo: { property: "clockDivider", oldValue: 1, newValue: 2 } },
    { setting: "playbackMode", value: 5, sent: { playbackMode: 5 }, shown: 5, undo: { property: "playbackMode", oldValue: 0, newValue: 5 } },
    { setting: "swing", value: 62.54, sent: { swing: 62.5 }, shown: 62.5, undo: { property: "swing", oldValue: 50, newValue: 62.5 } },
    { setting: "humanize", value: 7, sent: { humanize: 7 }, shown: 7, undo: { property: "humanize", oldValue: 0, newValue: 7 } },
    // The engine has no small record of a choke group: the change is one step of the whole state.
    { setting: "chokeGroup", value: 2, sent: { chokeGroup: 2 }, shown: 2, undo: null },
  ];
  for (const { setting, value, sent, shown, undo } of rows)
    it(`sets ${setting} to ${value}: shown at once, kept as the engine reports it, one undo step`, async () => {
      const { fake, store } = await started([track("Kick")]);
      const done = store.setTrackSetting(1, setting, value);
      expect(store.getState().tracks[1][setting]).toBe(shown);
      expect((await done).ok).toBe(true);
      await settle();
      expect(store.getState().tracks[1][setting]).toBe(shown);
      const code = fake.calls.find((c) => c.code !== Code.BEGIN_PARAMETER_CHANGE)?.code;
      expect(fake.callsOf(code!)).toEqual([{ trackIndex: 1, ...sent }]);
      if (undo === null) {
        expect(fake.calls.map((c) => c.code)).toEqual([Code.BEGIN_PARAMETER_CHANGE, Code.SET_TRACK_CHOKE_GROUP, Code.COMMIT_PARAMETER_CHANGE]);
      } else {
        expect(fake.callsOf(Code.RECORD_MINIMAL_UNDO)).toEqual([{ type: "track_metadata", description: expect.any(String), trackIndex: 1, ...undo }]);
      }
    });

  it("shows the value the engine keeps when it differs from the one asked for", async () => {
    const { fake, store } = await started([track("Kick")]);
    fake.handle(Code.SET_TRACK_SWING, (p) => {
      setTimeout(() => fake.emit("trackMetadataUpdate", { ...track("Kick"), trackIndex: (p as Raw).trackIndex, swing: 60 }));
      return "Track 2 swing set to 70%";
    });
    await store.setTrackSetting(1, "swing", 70);
    expect(store.getState().tracks[1].swing).toBe(70);
    await settle();
    expect(store.getState().tracks[1].swing).toBe(60);
  });

  it("gives every drum track the pattern's length in one undo step, leaving the master and tracks that have it", async () => {
    const { fake, store } = await started([track("Kick"), track("Snare", { length: 32 }), track("Hat", { length: 12 })]);
    await store.setAllLengths(32);
    expect(fake.callsOf(Code.SET_TRACK_LENGTH)).toEqual([
      { trackIndex: 1, length: 32 },
      { trackIndex: 3, length: 32 },
    ]);
    expect(fake.calls.map((c) => c.code)).toEqual([Code.BEGIN_PARAMETER_CHANGE, Code.SET_TRACK_LENGTH, Code.SET_TRACK_LENGTH, Code.COMMIT_PARAMETER_CHANGE]);
    await settle();
    expect(store.getState().tracks.map((t) => t.length)).toEqual([16, 32, 32, 32]);
  });

  it("moves a track's playhead inside its length and sends nothing for the master", async () => {
    const { fake, store } = await started([track("Kick", { length: 12 })]);
    await store.setTrackPosition(1, 20);
    await store.setTrackPosition(0, 3);
    expect(fake.callsOf(Code.SET_TRACK_STEP_POSITION)).toEqual([{ trackIndex: 1, stepPosition: 11 }]);
    expect(store.getState().playhead.trackStepPositions[1]).toBe(11);
    expect((await store.setTrackSetting(0, "length", 8)).ok).toBe(false);
    expect(fake.callsOf(Code.SET_TRACK_LENGTH)).toEqual([]);
  });
});
