import { describe, expect, it, vi } from "vitest";
import { Code } from "../bridge/codes";
import { installDemoEngine } from "../bridge/demoEngine";
import { FakeBridge } from "../bridge/fakeBridge";
import { parsePresetList, presetsOf, shortened } from "./presets";
import { parseAudioConfig, parseUpdateRecord, settingsOf } from "./settings";
import { Store } from "./store";

/** A store over the demo engine, started; `setup` may replace answers afterwards. */
async function started(setup: (f: FakeBridge) => void = () => {}) {
  const fake = new FakeBridge();
  const engine = installDemoEngine(fake);
  setup(fake);
  const store = new Store(fake);
  await store.start();
  return { fake, engine, store, presets: presetsOf(store), settings: settingsOf(store) };
}

/** Answers every question before a song is replaced, as the user would. */
function answering(presets: ReturnType<typeof presetsOf>, answer: "discard" | "save" | "cancel") {
  return presets.subscribe(() => {
    if (presets.getState().discarding !== null) presets.resolveDiscard(answer);
  });
}

const toasts = (store: Store) => store.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const names = (list: { name: string }[] | null) => (list ?? []).map((p) => p.name);

describe("song presets", () => {
  it("reads the list, the current preset and the mark; a save makes the song current and unmodified", async () => {
    const { fake, presets, store } = await started();
    await presets.start();
    expect(names(presets.getState().songs)).toEqual(["Demo Kit", "Half Time"]);
    expect(presets.getState()).toMatchObject({ currentPath: "", modified: false });

    await store.setTempo(141);
    await vi.waitFor(() => expect(presets.getState().modified).toBe(true));

    expect(await presets.save()).toBe(true);
    const path = presets.getState().currentPath;
    expect(path).toMatch(/\/User\/Song 1\.quaro$/);
    expect(presets.getState().modified).toBe(false);
    expect(names(presets.getState().songs)).toContain("Song 1");
    expect(toasts(store)).toContain("info: Preset saved to: Song 1.quaro");
    expect(fake.callsOf(Code.SAVE_STATE)).toHaveLength(1);
    presets.stop();
  });

  it("loads a preset by its path and shows the engine's refusal of a missing one", async () => {
    const { fake, presets, store } = await started();
    await presets.refresh();
    answering(presets, "discard");
    const half = presets.getState().songs!.find((p) => p.name === "Half Time")!;
    expect(await presets.load(half)).toBe(true);
    expect(fake.callsOf(Code.LOAD_PRESET_DIRECT).at(-1)).toEqual({ filePath: half.fullPath });
    expect(store.getState().transport.tempo).toBe(86);
    expect(presets.getState().currentPath).toBe(half.fullPath);

    expect(await presets.load({ ...half, fullPath: "/nowhere/Gone.quaro" })).toBe(false);
    expect(toasts(store)).toContain("error: Error: Preset file does not exist");
    expect(presets.getState().currentPath).toBe(half.fullPath);
  });

  it("imports a file's text under its name, refuses text that is no preset, and takes a cancelled dialog quietly", async () => {
    const { fake, presets, store } = await started((f) => f.handle(Code.SAVE_STATE, "Save cancelled"));
    answering(presets, "discard");
    expect(await presets.importData("Groove.quaro", "<?xml version=\"1.0\"?><QuaroPreset/>")).toBe(true);
    expect(fake.callsOf(Code.LOAD_PRESET_FROM_DATA)[0]).toEqual({ xmlContent: "<?xml version=\"1.0\"?><QuaroPreset/>", fileName: "Groove" });
    expect(toasts(store)).toContain("info: Preset loaded: Groove");

    expect(await presets.importData("notes.quaro", "just words")).toBe(false);
    expect(toasts(store)).toContain("error: Error: Failed to parse preset data");

    const before = store.getState().toasts.length;
    expect(await presets.save()).toBe(false);
    expect(store.getState().toasts).toHaveLength(before);
  });

  it("deletes a preset, and a failed delete (its reply carries no ERROR prefix) is still shown as a failure", async () => {
    const { presets, store } = await started();
    await presets.save();
    const mine = presets.getState().songs!.find((p) => p.name === "Song 1")!;
    expect(await presets.delete(mine)).toBe(true);
    expect(names(presets.getState().songs)).toEqual(["Demo Kit", "Half Time"]);
    expect(await presets.delete(mine)).toBe(false);
    expect(toasts(store)).toContain("error: Preset file does not exist");
  });

  it("never deletes a factory preset", async () => {
    const { fake, presets } = await started();
    await presets.refresh();
    const kit = presets.getState().songs!.find((p) => p.name === "Demo Kit")!;
    expect(await presets.delete(kit)).toBe(false);
    expect(fake.callsOf(Code.DELETE_PRESET)).toEqual([]);
    expect(names(presets.getState().songs)).toContain("Demo Kit");
  });

  it.each([
    ["Preset saved to: /home/u/Presets/User/Song 1.quaro", "Preset saved to: Song 1.quaro"],
    ["Voice preset loaded from: C:/Users/u/Kick.quarotrack", "Voice preset loaded from: Kick.quarotrack"],
    ["Preset loaded: Groove", "Preset loaded: Groove"],
  ])("shows %s as %s", (reply, shown) => {
    expect(shortened(reply)).toBe(shown);
  });

  it("parses list entries defensively, from an array or its JSON text", () => {
    const entry = { name: "A", filename: "A.quaro", fullPath: "/p/A.quaro", relativePath: "User", directory: "User", lastModified: 5 };
    expect(parsePresetList([entry, { name: "no path" }, 7, null])).toEqual([entry]);
    expect(parsePresetList(JSON.stringify([{ filename: "B.quaro", fullPath: "/p/B.quaro" }]))).toEqual([
      { name: "B", filename: "B.quaro", fullPath: "/p/B.quaro", relativePath: "", directory: "", lastModified: 0 },
    ]);
    expect(parsePresetList("ERROR: x")).toEqual([]);
  });
});

describe("unsaved changes", () => {
  type Presets = ReturnType<typeof presetsOf>;
  const actions: [what: string, code: number, run: (p: Presets) => Promise<boolean>][] = [
    ["load Half Time", Code.LOAD_PRESET_DIRECT, (p) => p.load(p.getState().songs!.find((e) => e.name === "Half Time")!)],
    ["open a song", Code.LOAD_STATE, (p) => p.open()],
    ["import Groove", Code.LOAD_PRESET_FROM_DATA, (p) => p.importData("Groove.quaro", "<?xml version=\"1.0\"?><QuaroPreset/>")],
    ["start a new song", Code.NEW_STATE, (p) => p.newSong()],
  ];

  /** A modified song, the presets listed, and `run` started; resolves once the question is up. */
  async function asked(run: (p: Presets) => Promise<boolean>) {
    const setup = await started();
    await setup.presets.refresh();
    await setup.store.setTempo(141);
    const done = run(setup.presets);
    await vi.waitFor(() => expect(setup.presets.getState().discarding).not.toBeNull());
    return { ...setup, done };
  }

  for (const [what, code, run] of actions) {
    it(`asks before it would ${what}, and does nothing when cancelled`, async () => {
      const { fake, presets, done } = await asked(run);
      expect(presets.getState().discarding).toBe(what);
      expect(fake.callsOf(code)).toEqual([]);
      presets.resolveDiscard("cancel");
      expect(await done).toBe(false);
      expect(fake.callsOf(code)).toEqual([]);
      expect(presets.getState().discarding).toBeNull();
    });

    it(`lets the changes go when told to, then does ${what}`, async () => {
      const { fake, presets, done } = await asked(run);
      presets.resolveDiscard("discard");
      await done;
      expect(fake.callsOf(code)).toHaveLength(1);
    });
  }

  it("saves first when asked to, and goes on only once the song is saved", async () => {
    const { fake, presets, done } = await asked((p) => p.newSong());
    presets.resolveDiscard("save");
    expect(await done).toBe(true);
    expect(fake.calls.filter((c) => c.code === Code.SAVE_STATE || c.code === Code.NEW_STATE).map((c) => c.code)).toEqual([Code.SAVE_STATE, Code.NEW_STATE]);

    const again = await asked((p) => p.newSong());
    again.fake.handle(Code.SAVE_STATE, "Save cancelled");
    again.presets.resolveDiscard("save");
    expect(await again.done).toBe(false);
    expect(again.fake.callsOf(Code.NEW_STATE)).toEqual([]);
  });

  it("asks before replacing a song that no file holds, as the host restores it, though the engine reads it as unmodified", async () => {
    const { fake, presets } = await started();
    await presets.refresh();
    expect(presets.getState()).toMatchObject({ currentPath: "", modified: false });
    const done = presets.newSong();
    await vi.waitFor(() => expect(presets.getState().discarding).toBe("start a new song"));
    presets.resolveDiscard("cancel");
    expect(await done).toBe(false);
    expect(fake.callsOf(Code.NEW_STATE)).toEqual([]);
  });

  it("asks nothing when the song is the file last loaded, unchanged, and asks once it has changed or the engine gives no answer", async () => {
    const { fake, presets, store } = await started();
    await presets.refresh();
    const half = () => presets.getState().songs!.find((e) => e.name === "Half Time")!;
    const first = presets.load(half());
    await vi.waitFor(() => expect(presets.getState().discarding).not.toBeNull());
    presets.resolveDiscard("discard");
    expect(await first).toBe(true);

    expect(await presets.load(half())).toBe(true);
    expect(presets.getState().discarding).toBeNull();

    await store.setTempo(97);
    const changed = presets.load(half());
    await vi.waitFor(() => expect(presets.getState().discarding).toBe("load Half Time"));
    presets.resolveDiscard("discard");
    expect(await changed).toBe(true);

    fake.handle(Code.IS_PRESET_MODIFIED, "Error: no preset manager");
    const unanswered = presets.newSong();
    await vi.waitFor(() => expect(presets.getState().discarding).toBe("start a new song"));
    presets.resolveDiscard("cancel");
    expect(await unanswered).toBe(false);
  });

  it("asks nothing before replacing an unchanged imported file, though the engine holds no path of it, and asks once it has changed", async () => {
    const { presets, store } = await started();
    await presets.refresh();
    answering(presets, "discard");
    expect(await presets.importData("Groove.quaro", '<?xml version="1.0"?><QuaroPreset/>')).toBe(true);
    expect(presets.getState().currentPath).toBe("");
    let asked = 0;
    presets.subscribe(() => void (presets.getState().discarding !== null && asked++));

    expect(await presets.importData("Dropped.quaro", "<QuaroPreset/>")).toBe(true);
    expect(asked).toBe(0);

    await store.setStep(1, 5, true);
    expect(await presets.importData("Groove.quaro", "<QuaroPreset/>")).toBe(true);
    expect(asked).toBeGreaterThan(0);
  });

  type Fake = Awaited<ReturnType<typeof started>>;
  // Each an edit of a new song: none of them may go without a question.
  const edits: [what: string, make: (s: Fake) => Promise<unknown> | void][] = [
    ["two tracks of their voices' own sound", async (s) => {
      await s.store.addTrack("ZibKick1Voice");
      await s.store.addTrack("DaisySPSnare");
    }],
    ["a mixer level", async (s) => {
      await s.store.addTrack("ZibKick1Voice");
      await s.store.setVolume(1, 0.25);
    }],
    ["a step", async (s) => {
      await s.store.addTrack("ZibKick1Voice");
      await s.store.setStep(1, 3, true);
    }],
    ["a step value", async (s) => {
      await s.store.addTrack("ZibKick1Voice");
      await s.store.setStepParameter(1, 4, s.store.getState().tracks[1].parameters[0].id, 0.25);
    }],
    ["a sound of the master", (s) => s.store.setTrackParameter(0, s.store.getState().tracks[0].parameters[0].id, 0.3)],
    ["the tempo", (s) => s.store.setTempo(97)],
    ["a track added and taken back by undo", async (s) => {
      await s.store.addTrack("ZibKick1Voice");
      await s.store.undo();
    }],
  ];

  for (const [what, make] of edits) {
    it(`asks before replacing a new song after ${what}, and not before`, async () => {
      const setup = await started();
      await setup.presets.refresh();
      answering(setup.presets, "discard");
      expect(await setup.presets.newSong()).toBe(true);
      expect(toasts(setup.store)).toContain("info: New song");
      // The new song, unchanged, goes without a question.
      let asked = 0;
      setup.presets.subscribe(() => void (setup.presets.getState().discarding !== null && asked++));
      expect(await setup.presets.newSong()).toBe(true);
      expect(asked).toBe(0);

      await make(setup);
      expect(await setup.presets.newSong()).toBe(true);
      expect(asked).toBeGreaterThan(0);
    });
  }
});

describe("voice presets", () => {
  it("saves a track's voice under its voice type, lists it and loads it back into the track", async () => {
    const { fake, presets, store } = await started();
    const kick = store.getState().tracks[1];
    const param = kick.parameters.find((p) => p.id === "filter_frequency")!;
    await store.setTrackParameter(1, param.id, 500);

    expect(await presets.saveVoicePreset(1, kick.processorName, "Deep")).toBe(true);
    expect(fake.callsOf(Code.SAVE_VOICE_PRESET)[0]).toEqual({ trackIndex: 1, filename: "Deep", voiceType: kick.processorName });
    const list = presets.getState().voices[kick.processorName];
    expect(names(list)).toEqual(["Deep"]);

    await store.setTrackParameter(1, param.id, 9000);
    expect(await presets.loadVoicePreset(1, list[0])).toBe(true);
    expect(store.getState().tracks[1].parameters.find((p) => p.id === param.id)?.value).toBe(500);
  });

  it("shows the refusal of a voice type that is not the track's and of the master track", async () => {
    const { presets, store } = await started();
    expect(await presets.saveVoicePreset(1, "SomeOtherVoice", "X")).toBe(false);
    expect(await presets.saveVoicePreset(0, "MasterFX", "X")).toBe(false);
    expect(toasts(store)).toEqual(["error: Error: Track does not match voice type", "error: Error: Invalid track index"]);
  });
});

describe("settings", () => {
  it("reads the preferences and takes back a change the engine refuses", async () => {
    const { settings, store, engine } = await started();
    await settings.load();
    expect(settings.getState()).toMatchObject({ midiBaseNote: 36, analyticsEnabled: true, blockSize: 128, drumTrackMidiOutput: false });
    expect(settings.getState().midiOutputs?.devices.map((d) => d.name)).toEqual(["USB MIDI Interface", "Virtual Synth Bus"]);

    await settings.setMidiBaseNote(48);
    expect(engine.presets.prefs.note).toBe(48);
    await settings.setMidiBaseNote(300);
    expect(settings.getState().midiBaseNote).toBe(48);
    await settings.setBlockSize(100);
    expect(settings.getState().blockSize).toBe(128);
    expect(toasts(store)).toEqual([
      "error: MIDI base note must be between 0 and 127",
      "error: Invalid block size. Must be 32, 64, 128, 256, 512, 1024, or 2048",
    ]);
  });

  it("reads the theme and changes one colour or the scale without touching the rest", async () => {
    const { fake, settings, engine } = await started();
    await settings.load();
    expect(settings.getState().theme).toEqual({ primaryColor: "#1a1a2e", accentColor: "#fec700", uiScale: 1 });
    await settings.setTheme({ uiScale: 1.5 });
    await settings.setTheme({ accentColor: "#ff0000" });
    expect(fake.callsOf(Code.SET_THEME_PREFERENCES)).toEqual([
      { primaryColor: "", accentColor: "", uiScale: 1.5 },
      { primaryColor: "", accentColor: "#ff0000" },
    ]);
    expect(engine.presets.theme).toEqual({ primaryColor: "#1a1a2e", accentColor: "#ff0000", uiScale: 1.5 });
    fake.handle(Code.SET_THEME_PREFERENCES, JSON.stringify({ success: false, error: "disk full" }));
    await settings.setTheme({ primaryColor: "#000000" });
    expect(settings.getState().theme?.primaryColor).toBe("#1a1a2e");
  });

  it("routes a track to a MIDI output and back to the default, and the track shows it", async () => {
    const { fake, settings, store } = await started();
    await settings.setTrackMidiOutput(2, { identifier: "midi-out-2", name: "Virtual Synth Bus" });
    expect(store.getState().tracks[2]).toMatchObject({ midiOutIdentifier: "midi-out-2", midiOutName: "Virtual Synth Bus" });
    await settings.setTrackMidiOutput(2, null);
    expect(fake.callsOf(Code.SET_TRACK_MIDI_OUTPUT)).toEqual([
      { trackIndex: 2, identifier: "midi-out-2", name: "Virtual Synth Bus" },
      { trackIndex: 2, identifier: "", name: "" },
    ]);
    expect(store.getState().tracks[2].midiOutIdentifier).toBe("");
  });

  it("queries the audio devices with an empty payload and applies a change, showing what needs a restart", async () => {
    const { fake, settings, store } = await started();
    await settings.loadAudio();
    expect(fake.callsOf(Code.UPDATE_AUDIO_CONFIG)[0]).toEqual({});
    expect(settings.getState().audio).toMatchObject({ currentDeviceName: "Built-in Output", currentSampleRate: 48000, availableBufferSizes: [128, 256, 512, 1024] });

    expect(await settings.applyAudio({ bufferSize: 256 })).toBe(true);
    expect(settings.getState().audio?.currentBufferSize).toBe(256);
    expect(await settings.applyAudio({ bufferSize: 9000 })).toBe(false);
    fake.handle(Code.UPDATE_AUDIO_CONFIG, (p) =>
      JSON.stringify(Object.keys(p as object).length === 0 ? { currentDeviceName: "USB Audio" } : { success: true, requiresRestart: true, restartRequired: ["Sample rate"], message: "Some settings need a restart" }),
    );
    await settings.applyAudio({ sampleRate: 96000 });
    expect(toasts(store)).toEqual(["info: Audio settings applied", "error: Invalid buffer size (must be 1-4096)", "error: Needs a restart: Sample rate"]);
    expect(parseAudioConfig("not json")).toBeNull();
  });
});

describe("update notice and quit prompt", () => {
  const record = { version: "2027.01.001", descriptionTitle: "New", descriptionBody: "Faster", descriptionVideoLink: "", macDownloadUrl: "https://x/mac", windowsDownloadUrl: "" };

  it.each([
    ["nothing", undefined, null, false],
    ["a record in an array", [record], null, true],
    ["a record as JSON text", JSON.stringify([record]), null, true],
    ["a record the user skipped", [record], "2027.01.001", false],
  ])("shows a notice for %s only when it is a newer version not skipped", async (_, reply, ignored, shown) => {
    const { settings } = await started((f) => f.handle(Code.CHECK_FOR_UPDATES, () => reply).handle(Code.GET_UPDATE_PREFERENCES, JSON.stringify({ ignoredVersion: ignored })));
    await settings.checkForUpdates();
    expect(settings.getState().update?.version ?? null).toBe(shown ? "2027.01.001" : null);
  });

  it("skips a version through the engine and opens links through it", async () => {
    const { fake, settings } = await started((f) => f.handle(Code.CHECK_FOR_UPDATES, [record]));
    await settings.checkForUpdates();
    await settings.openUrl(settings.getState().update!.macDownloadUrl);
    await settings.skipUpdate();
    expect(fake.callsOf(Code.OPEN_URL)).toEqual([{ url: "https://x/mac" }]);
    expect(fake.callsOf(Code.SET_IGNORED_VERSION)).toEqual([{ version: "2027.01.001" }]);
    expect(settings.getState().update).toBeNull();
    expect(parseUpdateRecord({ version: "" })).toBeNull();
  });

  it("asks on the quit prompt event and answers the user's choice", async () => {
    const { fake, settings, engine } = await started();
    engine.presets.askToQuit();
    expect(settings.getState().quitPrompt).toEqual({ presetName: "" });
    await settings.resolveQuit("dontSave");
    expect(settings.getState().quitPrompt).toBeNull();
    expect(fake.callsOf(Code.RESOLVE_QUIT_PROMPT)).toEqual([{ choice: "dontSave" }]);
  });
});
