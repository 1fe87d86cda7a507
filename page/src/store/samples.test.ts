import { afterEach, describe, expect, it, vi } from "vitest";
import { timeLimitFor } from "../bridge/bridge";
import { Code } from "../bridge/codes";
import { FakeBridge, NO_REPLY } from "../bridge/fakeBridge";
import { parseRandomPicks, parseWavetable, ROOT_FOLDER, SampleLibrary, SEARCH_DELAY_MS } from "./samples";
import { Store } from "./store";

type Raw = Record<string, unknown>;

function track(name: string, processorName: string, extra: Raw = {}): Raw {
  return { trackId: name.toLowerCase(), name, type: 0, processorName, locked: false, isMaster: false, mixer: { volume: 1, pan: 0, mute: false, solo: false }, steps: new Array(64).fill(false), parameters: [], ...extra };
}

const state = {
  tracks: [track("Main FX", "MasterFX", { isMaster: true }), track("Kick", "UserSampler"), track("Pad", "WavetableSynth")],
  currentStep: 0, isPlaying: false, isRecording: false, tempo: 120, isStandaloneMode: true, isHostMode: false, isHostSyncEnabled: false, hostName: "", currentPatternIndex: 0, masterVolume: 0.8,
};

const file = (path: string, extra: Raw = {}) => ({ path, name: path.split("/").pop(), ext: ".wav", durationMs: 500, sampleRate: 44100, ...extra });

async function setup(configure: (f: FakeBridge) => void = () => {}) {
  const fake = new FakeBridge()
    .handle(Code.GET_SEQUENCER_STATE, state)
    .handle(Code.GET_PARAMETER_CONFIGURATION_JSON, JSON.stringify({ processorsMeta: {} }))
    .handle(Code.LIST_SAMPLE_DIRECTORY, "ok")
    .handle(Code.BROWSE_SAMPLE_FOLDER, "ok")
    .handle(Code.GET_SAMPLE_FAVOURITES, "ok")
    .handle(Code.GET_SAMPLE_PREVIEW_VOLUME, { volume: 0.4 })
    .handle(Code.SEARCH_SAMPLES, "ok");
  configure(fake);
  const store = new Store(fake);
  await store.start();
  const lib = new SampleLibrary(store);
  await lib.start();
  return { fake, store, lib };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const toasts = (store: Store) => store.getState().toasts.map((t) => t.message);

afterEach(() => vi.useRealTimers());

describe("sample browser", () => {
  it("starts at the root, reads the preview volume and shows only the listing it asked for", async () => {
    const { fake, store, lib } = await setup();
    expect(fake.callsOf(Code.LIST_SAMPLE_DIRECTORY)).toHaveLength(1);
    expect(lib.getState().volume).toBe(0.4);

    fake.emit("sampleFolderContents", { path: ROOT_FOLDER, subfolders: [{ path: "/s", name: "Quaro Factory" }, { path: "/mine", name: "Mine" }], files: [] });
    expect(lib.getState().folder.subfolders.map((f) => f.name)).toEqual(["Quaro Factory", "Mine"]);

    await lib.openFolder("/s/Kicks", "Kicks");
    expect(fake.callsOf(Code.BROWSE_SAMPLE_FOLDER)).toEqual([{ path: "/s/Kicks" }]);
    // A late listing of another folder does not replace the one asked for.
    fake.emit("sampleFolderContents", { path: "/other", subfolders: [], files: [file("/other/x.wav")] });
    expect(lib.getState().folder.path).toBe(ROOT_FOLDER);
    fake.emit("sampleFolderScanning", { path: "/s/Kicks", name: "Kicks" });
    expect(lib.getState().scanning).toBe(true);
    fake.emit("sampleFolderContents", { path: "/s/Kicks", subfolders: [], files: [file("/s/Kicks/Deep.wav"), { name: "no path" }] });
    expect(lib.getState().folder).toMatchObject({ path: "/s/Kicks", name: "Kicks" });
    expect(lib.getState().folder.files.map((f) => f.name)).toEqual(["Deep.wav"]);
    fake.emit("sampleFolderScanDone", { path: "/s/Kicks", error: "disk gone" });
    expect(lib.getState().scanning).toBe(false);
    expect(toasts(store)).toContain("Folder not scanned: disk gone");

    await lib.goUp();
    expect(fake.callsOf(Code.LIST_SAMPLE_DIRECTORY)).toHaveLength(2);
    expect(lib.getState().trail).toEqual([]);
  });

  it("searches once typing rests and drops results of a query typed over", async () => {
    const { fake, lib } = await setup();
    vi.useFakeTimers();
    lib.setQuery("k");
    lib.setQuery("ki");
    lib.setQuery("kic");
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    expect(fake.callsOf(Code.SEARCH_SAMPLES)).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fake.callsOf(Code.SEARCH_SAMPLES)).toEqual([{ query: "kic" }]);
    vi.useRealTimers();

    fake.emit("sampleSearchResults", { query: "ki", files: [file("/a/stale.wav")] });
    expect(lib.getState().results).toBeNull();
    fake.emit("sampleSearchResults", { query: "kic", files: [file("/a/Kick.wav")] });
    expect(lib.getState().results?.map((f) => f.name)).toEqual(["Kick.wav"]);

    lib.setQuery("  ");
    expect(lib.getState().results).toBeNull();
  });

  it("keeps favourites from the engine's events and reports a failed write", async () => {
    const { fake, store, lib } = await setup((f) => f.handle(Code.TOGGLE_SAMPLE_FAVOURITE, "ok"));
    fake.emit("sampleFavourites", { entries: [{ path: "/a/one.wav", kind: "file" }, { path: "/a", kind: "folder" }, { kind: "file" }] });
    expect(lib.isFavourite("/a/one.wav", "file")).toBe(true);
    expect(lib.isFavourite("/a", "file")).toBe(false);

    await lib.toggleFavourite("/a/two.wav", "file");
    expect(fake.callsOf(Code.TOGGLE_SAMPLE_FAVOURITE)).toEqual([{ path: "/a/two.wav", kind: "file" }]);
    // Nothing changes until the engine says it wrote the favourite.
    expect(lib.isFavourite("/a/two.wav", "file")).toBe(false);
    fake.emit("sampleFavouriteToggled", { path: "/a/two.wav", kind: "file", isFavourite: true, ok: true });
    fake.emit("sampleFavouriteToggled", { path: "/a/one.wav", kind: "file", isFavourite: false, ok: true });
    expect(lib.getState().favourites).toEqual([{ path: "/a", kind: "folder" }, { path: "/a/two.wav", kind: "file" }]);

    fake.emit("sampleFavouriteToggled", { path: "/a", kind: "folder", isFavourite: false, ok: false });
    expect(lib.isFavourite("/a", "folder")).toBe(true);
    expect(toasts(store)).toContain("Favourite not saved: a");
  });
});

describe("preview", () => {
  it.each([
    ["a cached sample plays at once", JSON.stringify({ filename: "Deep.wav", duration: 1.25 }), [], { status: "playing", duration: 1.25 }],
    ["an uncached one waits for its decoding", JSON.stringify({ filename: "Deep.wav", duration: 0 }), [["samplePreviewReady", { filePath: "/k/Deep.wav", filename: "Deep.wav", duration: 0.75 }]], { status: "playing", duration: 0.75 }],
    ["a decoding failure is shown", JSON.stringify({ filename: "Deep.wav", duration: 0 }), [["samplePreviewFailed", { filePath: "/k/Deep.wav", error: "bad header" }]], { status: "failed" }],
    ["an event for another file changes nothing", JSON.stringify({ filename: "Deep.wav", duration: 0 }), [["samplePreviewReady", { filePath: "/k/Other.wav", filename: "Other.wav", duration: 3 }]], { status: "loading" }],
    ["a refused load is shown", "ERROR: No file path provided", [], { status: "failed" }],
  ] as const)("%s", async (_, reply, events, expected) => {
    const { fake, store, lib } = await setup((f) => f.handle(Code.LOAD_SAMPLE_TO_PREVIEW, reply));
    await lib.preview("/k/Deep.wav");
    for (const [name, payload] of events) fake.emit(name, payload);
    expect(fake.callsOf(Code.LOAD_SAMPLE_TO_PREVIEW)).toEqual([{ filePath: "/k/Deep.wav", autoPlay: true }]);
    expect(lib.getState().preview).toMatchObject({ path: "/k/Deep.wav", ...expected });
    const failedBy = reply.startsWith("ERROR") ? "No file path provided" : events.some(([n]) => n === "samplePreviewFailed") ? "Preview failed: bad header" : null;
    if (failedBy) expect(toasts(store)).toContain(failedBy);
    else expect(toasts(store)).toEqual([]);
  });

  it("sets the preview volume within 0..1", async () => {
    const { fake, lib } = await setup((f) => f.handle(Code.SET_SAMPLE_PREVIEW_VOLUME, "Volume set"));
    await lib.setVolume(1.7);
    await lib.setVolume(0.3);
    expect(fake.callsOf(Code.SET_SAMPLE_PREVIEW_VOLUME)).toEqual([{ volume: 1 }, { volume: 0.3 }]);
    expect(lib.getState().volume).toBe(0.3);
  });
});

describe("loading samples into tracks", () => {
  it("loads by path, follows the loading events and reads the track's overview after the load", async () => {
    const { fake, store, lib } = await setup((f) =>
      f
        .handle(Code.LOAD_SAMPLE_FROM_PATH, "Loading sample in background...")
        .handle(Code.GET_SAMPLE_WAVEFORM_DATA, (p) => ((p as Raw).trackIndex === 1 ? "[0.250000,1.000000,1.700000]" : "[]"))
        .handle(Code.GET_SAMPLE_FILENAME, "Deep.wav")
        .handle(Code.GET_SAMPLE_DURATION, "1.500000"),
    );
    expect(await lib.loadIntoTrack(1, "/k/Deep.wav")).toBe(true);
    expect(fake.callsOf(Code.LOAD_SAMPLE_FROM_PATH)).toEqual([{ trackIndex: 1, filePath: "/k/Deep.wav" }]);
    fake.emit("sampleLoadingStarted", { trackIndex: 1, filename: "Deep.wav" });
    expect(lib.getState().loading).toEqual({ 1: "Deep.wav" });
    fake.emit("sampleLoaded", { trackIndex: 1, filename: "Deep.wav" });
    expect(lib.getState().loading).toEqual({});
    await vi.waitFor(() => expect(lib.getState().trackSamples[1]).toEqual({ filename: "Deep.wav", duration: 1.5, waveform: [0.25, 1, 1] }));
    expect(fake.callsOf(Code.GET_SAMPLE_WAVEFORM_DATA)[0]).toMatchObject({ trackIndex: 1 });

    // The master track is refused on the page; an engine refusal is shown.
    expect(await lib.loadIntoTrack(0, "/k/Deep.wav")).toBe(false);
    expect(fake.callsOf(Code.LOAD_SAMPLE_FROM_PATH)).toHaveLength(1);
    fake.handle(Code.LOAD_SAMPLE_FROM_PATH, "Error: Sample file not found");
    expect(await lib.loadIntoTrack(2, "/gone.wav")).toBe(false);
    expect(toasts(store)).toEqual(["Cannot load sample on master track", "Sample file not found"]);
  });

  it("waits for the file dialog without a time limit and clears a failed load", async () => {
    expect(timeLimitFor(Code.LOAD_SAMPLE_FOR_TRACK)).toBeNull();
    expect(timeLimitFor(Code.BROWSE_SAMPLE_TO_PREVIEW)).toBeNull();
    expect(timeLimitFor(Code.ADD_SAMPLE_DIRECTORY)).toBe(300_000);
    const { fake, store, lib } = await setup((f) => f.handle(Code.LOAD_SAMPLE_FOR_TRACK, () => NO_REPLY));
    vi.useFakeTimers();
    void lib.loadFromDialog(1);
    vi.advanceTimersByTime(60 * 60_000);
    vi.useRealTimers();
    await flush();
    expect(toasts(store)).toEqual([]);
    expect(fake.callsOf(Code.LOAD_SAMPLE_FOR_TRACK)).toEqual([{ trackIndex: 1 }]);
    fake.emit("sampleLoadingStarted", { trackIndex: 1, filename: "x.wav" });
    fake.emit("sampleLoadingFailed", { trackIndex: 1, error: "Track does not support samples" });
    expect(lib.getState().loading).toEqual({});
  });

  it("reads a wavetable track's frames", async () => {
    const data = Array.from({ length: 2 * 64 }, (_, i) => (i < 64 ? 0.5 : -0.5).toFixed(4));
    const { lib } = await setup((f) => f.handle(Code.GET_WAVETABLE_FRAME_DATA, `{"numFrames":2,"pointsPerFrame":64,"filename":"Pad.wav","data":[${data.join(",")}]}`));
    await lib.refreshTrack(2, "WavetableSynth");
    const table = lib.getState().wavetables[2];
    expect(table?.frames.map((f) => [f.length, f[0]])).toEqual([[64, 0.5], [64, -0.5]]);
    expect(table?.filename).toBe("Pad.wav");
  });
});

describe("parsing replies", () => {
  it.each([
    ["empty text of a voice without an import", "", null],
    ["an error", "ERROR: Track is not a WavetableSynth", null],
    ["fewer points than frames claim", JSON.stringify({ numFrames: 3, pointsPerFrame: 2, data: [0.1, 0.2, 0.3, 0.4, 0.5] }), 2],
  ])("wavetable: %s", (_, reply, frames) => {
    const table = parseWavetable(reply);
    expect(table === null ? null : table.numFrames).toBe(frames);
  });

  it("random picks keep files that could not be decoded, without length and waveform", () => {
    const reply = JSON.stringify([{ filename: "a.wav", path: "/s/a.wav", duration: 0.5, waveform: [0, 0.5, 2] }, { filename: "b.wav", path: "/s/b.wav" }, { filename: "nopath" }]);
    expect(parseRandomPicks(reply)).toEqual([
      { path: "/s/a.wav", filename: "a.wav", duration: 0.5, waveform: [0, 0.5, 1] },
      { path: "/s/b.wav", filename: "b.wav", duration: null, waveform: [] },
    ]);
    expect(parseRandomPicks("[]")).toEqual([]);
  });

  it("keeps the index state of root listings only, and an unknown one as none", async () => {
    const { fake, lib } = await setup();
    fake.emit("sampleFolderContents", { path: ROOT_FOLDER, subfolders: [], files: [], index: "unavailable" });
    expect(lib.getState().index).toBe("unavailable");
    await lib.openFolder("/s/Kicks", "Kicks");
    // A folder's listing says nothing about the index, and a root listing counts while another folder is shown.
    fake.emit("sampleFolderContents", { path: "/s/Kicks", subfolders: [], files: [], index: "rebuilt" });
    expect(lib.getState().index).toBe("unavailable");
    fake.emit("sampleFolderContents", { path: ROOT_FOLDER, subfolders: [], files: [], index: "rebuilt" });
    expect(lib.getState().index).toBe("rebuilt");
    expect(lib.getState().folder.path).toBe("/s/Kicks");
    fake.emit("sampleFolderContents", { path: ROOT_FOLDER, subfolders: [], files: [], index: "<b>odd</b>" });
    expect(lib.getState().index).toBe("");
  });
});
