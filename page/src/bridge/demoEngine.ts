// A small stand-in for the engine behind the fake bridge, so the page runs in
// a plain browser and end-to-end tests have something that answers like the
// plug-in: the same reply texts, the same events, in the native JSON shapes.

import { Code } from "./codes";
import { FakeBridge } from "./fakeBridge";
import { NUM_STEPS } from "./events";
import { installDemoSamples, sampleVoiceRows } from "./demo/samples";
import { effectParameterRows, installFxDemo } from "./demo/fx";
import { installPresetDemo } from "./demo/presets";
import { installModulation, modulationUndoTypes } from "./demo/modulation";
import { installStepLocks } from "./demo/stepLocks";

type Raw = Record<string, unknown>;

interface DefRow {
  id: string;
  name: string;
  min: number;
  max: number;
  def: number;
  step: number;
  unit: string;
  format: string;
  group: string;
  sub: string;
  labels?: string[];
}

const row = (id: string, name: string, min: number, max: number, def: number, step: number, unit: string, format: string, group: string, sub = group, labels?: string[]): DefRow => ({
  id, name, min, max, def, step, unit, format, group, sub, labels,
});

const conditionLabels = ["Always", ...Array.from({ length: 35 }, (_, i) => `${(i % 7) + 1}:${Math.floor(i / 7) + 2}`)];
const divisionLabels = ["1/1", "1/2", "1/2T", "1/2.", "1/4", "1/4T", "1/4.", "1/8", "1/8T", "1/8.", "1/16", "1/16T", "1/16.", "1/32", "1/32T", "1/32.", "1/64", "1/64T", "1/64.", "1/128", "1/128T", "1/128.", "1/256", "1/256T"];

const triggerRows: DefRow[] = [
  row("trigger_ratchets", "Repeats", 1, 8, 1, 1, "", "%.0f", "Voice", "Trigger"),
  row("trigger_ratchet_length", "Repeat Time", 0, 23, 11, 1, "", "", "Voice", "Trigger", divisionLabels),
  row("trigger_condition", "Condition", 0, 35, 0, 1, "", "", "Voice", "Trigger", conditionLabels),
  row("trigger_probability", "Probability", 0, 100, 100, 1, "%", "%.2f", "Voice", "Trigger"),
  row("trigger_step_offset", "Step Offset", -100, 100, 0, 1, "%", "%.2f", "Voice", "Trigger"),
];

const effectRows: DefRow[] = [
  row("filter_type", "Mode", 0, 4, 0, 1, "", "", "Filter", "Filter", ["Lowpass", "Highpass", "Bandpass", "Notch", "Comb"]),
  row("filter_frequency", "Frequency", 20, 16000, 16000, 1, "Hz", "%.2f", "Filter"),
  row("filter_resonance", "Resonance", 0, 1, 0.3, 0.01, "", "%.2f", "Filter"),
  row("amplifier_gain", "Gain", 0, 2, 1, 0.01, "x", "%.2f", "Amplifier", "Mixer"),
  row("amplifier_decay_time", "Decay", 1, 2000, 420, 1, "ms", "%.2f", "Amplifier", "Envelope"),
  row("mixer_volume", "Volume", 0, 2, 1, 0.01, "", "%.2f", "Mixer"),
  row("mixer_pan", "Pan", -1, 1, 0, 0.01, "", "%.2f", "Mixer"),
  ...(["filter", "eq", "amplifier", "delay", "reverb", "distortion", "compressor"] as const).map((e) => row(`${e}_enabled`, e === "eq" ? "EQ" : "On", 0, 1, e === "filter" || e === "amplifier" ? 1 : 0, 1, "", "", e === "eq" ? "Filter" : e[0].toUpperCase() + e.slice(1))),
  ...effectParameterRows.map((r) => row(...r)),
];

const voiceRows: Record<string, DefRow[]> = {
  ZibKick1Voice: [
    row("kick_pitch", "Pitch", 20, 200, 48, 0.1, "Hz", "%.1f", "Voice"),
    row("kick_decay", "Decay", 10, 2000, 380, 1, "ms", "%.0f", "Voice"),
    row("kick_grit", "Grit", 0, 1, 0.1, 0.01, "", "%.2f", "Voice"),
  ],
  DaisySPSnare: [
    row("snare_frequency", "Frequency", 100, 400, 200, 1, "Hz", "%.0f", "Voice"),
    row("snare_tone", "Tone", 0, 1, 0.5, 0.01, "", "%.2f", "Voice"),
    row("snare_snappy", "Snappy", 0, 1, 0.6, 0.01, "", "%.2f", "Voice"),
  ],
  HiHatVoice: [
    row("hihat_decay", "Decay", 5, 1000, 80, 1, "ms", "%.0f", "Voice"),
    row("hihat_tone", "Tone", 0, 1, 0.7, 0.01, "", "%.2f", "Voice"),
  ],
  ClapVoice: [
    row("clap_decay", "Decay", 10, 1000, 200, 1, "ms", "%.0f", "Voice"),
    row("clap_spread", "Spread", 0, 1, 0.4, 0.01, "", "%.2f", "Voice"),
  ],
  ...Object.fromEntries(Object.entries(sampleVoiceRows).map(([k, rs]) => [k, rs.map((r) => row(...r, "Voice", "Voice", r[0] === "voice_sample_loop" ? ["OFF", "ON"] : undefined))])),
};

export const demoVoices: [key: string, displayName: string, categories: string[], description: string][] = [
  ["ZibKick1Voice", "Zib's Kick", ["Bass Drums"], "Sine-based kick with pitch envelope and optional grit harmonics."],
  ["DaisySPAnalogKick", "Analog Perc", ["Bass Drums"], "Analog-modelled bass drum."],
  ["FMKick", "FM Kick", ["Bass Drums"], "2-operator FM kick drum."],
  ["DaisySPSnare", "Analog Snare", ["Snares"], "Analog-modelled snare."],
  ["SnareVoice", "Basic Snare", ["Snares"], "Synthetic tonal snare voice."],
  ["HiHatVoice", "Analog Hi-Hats", ["Hihat & Metallic"], "Analog-modelled hi-hat."],
  ["ModalHiHat1", "Vuzor", ["Hihat & Metallic"], "Bright metallic hi-hat."],
  ["ClapVoice", "Basic Clap", ["Claps"], "Noise-based clap."],
  ["UserSampler", "Sampler", ["Sampler"], "Load your own audio files."],
  ["WavetableSynth", "Wavetable", ["Synth"], "Wavetable oscillator built from your own audio."],
  ["TB303", "303", ["Synth"], "Acid bass line synthesizer."],
  ["SimpleShapes", "Simple Shapes", ["Synth"], "Oscillator voice with waveshape crossfading."],
  ["ZibNoiseMachine", "Zib's Noise Machine", ["Noise"], "A versatile noise generator."],
  ["BusVoice", "Send & Return Bus", ["Utility"], "Routes audio from multiple tracks."],
];

const falses = () => new Array<boolean>(NUM_STEPS).fill(false);
const nulls = () => new Array<null | number>(NUM_STEPS).fill(null);

function registryDef(r: DefRow): Raw {
  const ui: Raw = { scalingCurve: r.id === "filter_frequency" ? 1 : 0, coarseSensitivity: 0.01, fineSensitivity: 0.002, unit: r.unit, format: r.format };
  if (r.labels) ui.choiceLabels = r.labels;
  return {
    id: r.id, name: r.name, description: `${r.name} of the ${r.group.toLowerCase()}`, type: r.labels ? 4 : 0, category: r.group, subcategory: r.sub,
    automationCategory: 0, flags: 0,
    constraints: { minValue: r.min, maxValue: r.max, step: r.step, skewFactor: r.id === "filter_frequency" ? 0.3 : 1, isDiscrete: r.step >= 1 },
    ui, defaultValue: r.def,
  };
}

function parameter(r: DefRow): Raw {
  const p: Raw = { id: r.id, name: r.name, category: r.group, minValue: r.min, maxValue: r.max, step: r.step, value: r.def, modulatedValue: r.def };
  if (r.unit) p.unit = r.unit;
  p.locked = false;
  p.registryDef = registryDef(r);
  p.automation = falses();
  p.automationValues = nulls();
  return p;
}

let idCounter = 0;

function makeTrack(voice: string, name: string, master = false): Raw {
  const rows = master ? effectRows.slice(3) : [...triggerRows, ...(voiceRows[voice] ?? voiceRows.ZibKick1Voice), ...effectRows];
  return {
    trackId: master ? "master" : `track${++idCounter}`, name, type: master ? -1 : 0, processorName: voice, locked: false, isMaster: master,
    length: 16, stepPosition: 0, clockDivider: 1, swing: 50, humanize: 0, chokeGroup: -1, playbackMode: 0, midiOutIdentifier: "", midiOutName: "", midiOutConnected: true,
    mixer: { volume: master ? 0.8 : 1, pan: 0, mute: false, solo: false },
    steps: falses(), parameters: rows.map(parameter),
  };
}

function withSteps(track: Raw, on: number[]): Raw {
  const steps = falses();
  for (const s of on) steps[s] = true;
  return { ...track, steps };
}

/** The kit the page shows in a plain browser. */
export function demoKit(): Raw[] {
  idCounter = 0;
  return [
    makeTrack("MasterFX", "Main FX", true),
    withSteps(makeTrack("ZibKick1Voice", "Kick"), [0, 4, 8, 12, 16, 20, 24, 28]),
    withSteps(makeTrack("DaisySPSnare", "Snare"), [4, 12, 20, 28]),
    withSteps(makeTrack("HiHatVoice", "Hat"), [2, 6, 10, 14, 18, 22, 26, 30]),
    withSteps(makeTrack("ClapVoice", "Clap"), [12, 28]),
  ];
}

const clone = <T>(v: T): T => structuredClone(v);

export interface DemoOptions {
  tracks?: Raw[];
  /** Run a playhead while playing (off in tests, which step it by hand). */
  clock?: boolean;
}

/** Installs the engine's answers on the fake bridge; returns the engine for tests. */
export function installDemoEngine(fake: FakeBridge, options: DemoOptions = {}) {
  const state = {
    tracks: clone(options.tracks ?? demoKit()),
    currentStep: 0, isPlaying: false, isRecording: false, tempo: 120,
    isStandaloneMode: true, isHostMode: false, isHostSyncEnabled: false, isTempoFromHost: false, hostName: "", currentPatternIndex: 0,
  };
  const patterns: Raw[][] = Array.from({ length: 8 }, () => []);
  // Each entry: the song before (undo) or after (redo) the edit, and the edit's name.
  const undoStack: { song: string; name: string }[] = [];
  const redoStack: { song: string; name: string }[] = [];
  let clock: ReturnType<typeof setInterval> | null = null;

  const snapshot = () => JSON.stringify({ tracks: state.tracks, tempo: state.tempo, patterns });
  // Like the engine, edits record no undo step themselves: the page records
  // them (a small record of the last change, or a gesture around changes).
  let beforeLast = snapshot();
  const touch = () => {
    beforeLast = snapshot();
    presets.markModified();
  };
  // As the engine's history, every change of what undo and redo would do is told.
  const history = () => ({
    canUndo: undoStack.length > 0,
    canRedo: redoStack.length > 0,
    undoDescription: undoStack.at(-1)?.name ?? "",
    redoDescription: redoStack.at(-1)?.name ?? "",
  });
  const emitHistory = () => fake.emit("undoHistoryChanged", history());
  const pushUndo = (before: string, name: string) => {
    undoStack.push({ song: before, name });
    if (undoStack.length > 50) undoStack.shift();
    redoStack.length = 0;
    emitHistory();
  };
  let gestureDepth = 0;
  let gestureBefore = "";
  let gestureName = "";
  const restore = (text: string) => {
    const s = JSON.parse(text) as { tracks: Raw[]; tempo: number; patterns: Raw[][] };
    state.tracks = s.tracks;
    state.tempo = s.tempo;
    patterns.splice(0, patterns.length, ...s.patterns);
  };

  const tracks = () => state.tracks as (Raw & { steps: boolean[]; parameters: Raw[]; mixer: Raw; name: string })[];
  const trackPattern = (t: Raw & { steps: boolean[] }) => ({ steps: t.steps.slice(), stepAutomations: {} });
  const full = (): Raw => {
    patterns[state.currentPatternIndex] = tracks().map(trackPattern);
    const { tracks: ts, ...rest } = state;
    return {
      tracks: clone(ts), currentStep: rest.currentStep, isPlaying: rest.isPlaying, isRecording: rest.isRecording, tempo: rest.tempo,
      isStandaloneMode: rest.isStandaloneMode, isHostMode: rest.isHostMode, isHostSyncEnabled: rest.isHostSyncEnabled, isTempoFromHost: rest.isTempoFromHost, hostName: rest.hostName,
      currentPatternIndex: rest.currentPatternIndex, masterVolume: (tracks()[0]?.mixer.volume as number) ?? 0.4,
      macros: modulation.macros(),
      lfos: modulation.lfos(),
      patterns: patterns.map((p) => ({ trackPatterns: tracks().map((_, i) => p[i] ?? { steps: falses(), stepAutomations: {} }) })),
    };
  };
  const light = (): Raw => ({
    currentStep: state.currentStep, isPlaying: state.isPlaying, isRecording: state.isRecording, tempo: state.tempo, isStandaloneMode: state.isStandaloneMode,
    isHostMode: state.isHostMode, isHostSyncEnabled: state.isHostSyncEnabled, isTempoFromHost: state.isTempoFromHost, currentPatternIndex: state.currentPatternIndex,
    mixers: tracks().map((t) => ({ volume: t.mixer.volume, mute: t.mixer.mute, solo: t.mixer.solo })),
  });
  const emitFull = () => fake.emit("sequencerUpdate", full());
  const emitLight = () => fake.emit("sequencerUpdate", light());

  const num = (p: unknown, k: string, d: number) => {
    const v = (p as Raw | undefined)?.[k];
    return typeof v === "number" ? Math.trunc(v) : d;
  };
  const real = (p: unknown, k: string, d: number) => {
    const v = (p as Raw | undefined)?.[k];
    return typeof v === "number" ? v : d;
  };
  const text = (p: unknown, k: string) => {
    const v = (p as Raw | undefined)?.[k];
    return typeof v === "string" ? v : "";
  };
  const flag = (p: unknown, k: string, d: boolean) => {
    const v = (p as Raw | undefined)?.[k];
    return typeof v === "boolean" ? v : d;
  };
  const checkTrack = (t: number) => (t >= 0 && t < tracks().length ? null : `ERROR: Invalid track index ${t}`);

  // Each track walks its own length at its own speed, as the engine's tracks do.
  let ticks = 0;
  const positions = (): number[] => tracks().map((t) => t.stepPosition as number);
  const emitPlayhead = () => fake.emit("currentStepChanged", { step: state.currentStep, trackStepPositions: positions() });
  const tick = () => {
    ++ticks;
    state.currentStep = (state.currentStep + 1) % 16;
    const moved = tracks().map((t, i) => {
      if (i === 0 || ticks % (t.clockDivider as number) !== 0) return false;
      const length = t.length as number;
      const p = t.stepPosition as number;
      t.stepPosition = t.playbackMode === 1 ? (p + length - 1) % length : (p + 1) % length;
      return true;
    });
    emitPlayhead();
    const levels = tracks().map((t, i) => {
      const hit = moved[i] && t.steps[t.stepPosition as number] && !t.mixer.mute;
      if (hit) fake.emit("trackTriggered", { trackIndex: i });
      const l = hit ? 0.3 + 0.4 * (t.mixer.volume as number) * 0.5 : 0.02;
      return { left: l, right: l * 0.9, mono: l * 0.95 };
    });
    fake.emit("rmsMeterUpdate", { levels });
    modulation.tick(60 / state.tempo / 4, state.tempo);
  };

  const setPlaying = (on: boolean) => {
    state.isPlaying = on;
    if (!on) {
      state.currentStep = 0;
      ticks = 0;
      for (const t of tracks()) t.stepPosition = 0;
    }
    if (clock !== null) clearInterval(clock);
    clock = null;
    if (on && options.clock) clock = setInterval(tick, 60_000 / state.tempo / 4);
    emitLight();
  };

  fake
    .handle(Code.GET_SEQUENCER_STATE, () => full())
    .handle(Code.GET_PARAMETER_CONFIGURATION_JSON, () =>
      JSON.stringify({
        parameters: [], processors: {},
        processorsMeta: Object.fromEntries(demoVoices.map(([k, displayName, voiceCategories, description]) => [k, { displayName, description, category: "Voice", voiceCategories }])),
      }),
    )
    .handle(Code.PLAY, () => (setPlaying(true), "Transport started"))
    .handle(Code.STOP, () => (setPlaying(false), "Transport stopped"))
    .handle(Code.SET_TEMPO, (p) => {
      const tempo = real(p, "tempo", 120);
      if (tempo < 20 || tempo > 200) return "ERROR: Tempo must be between 20 and 200 BPM";
      touch();
      state.tempo = tempo;
      if (state.isPlaying) setPlaying(true);
      return `Tempo set to ${tempo}`;
    })
    .handle(Code.SET_STEP, (p) => {
      const t = num(p, "trackIndex", -1), s = num(p, "stepIndex", 0);
      const bad = checkTrack(t);
      if (bad) return bad;
      if (s < 0 || s >= NUM_STEPS) return `ERROR: Invalid step index ${s}`;
      const on = flag(p, "value", false);
      if (t !== 0 && !tracks()[t].locked) {
        touch();
        tracks()[t].steps[s] = on;
      }
      return `Step ${s + 1} on track ${t + 1} set to ${on}`;
    })
    .handle(Code.SET_TRACK_PARAMETER, (p) => {
      const t = num(p, "trackIndex", -1), id = text(p, "paramId");
      if (!id) return "ERROR: Empty parameter ID";
      const bad = checkTrack(t);
      if (bad) return bad;
      const param = tracks()[t].parameters.find((x) => x.id === id);
      let value = real(p, "value", 0);
      if (param) {
        value = Math.max(param.minValue as number, Math.min(param.maxValue as number, value));
        if (!param.locked) {
          touch();
          param.value = value;
          param.modulatedValue = value;
        } else value = param.value as number;
      }
      if (id === "mixer_pan") tracks()[t].mixer.pan = value;
      fake.emit("parameterChanged", { trackIndex: t, paramId: id, value, modulatedValue: value, category: id.includes("_") ? id.split("_")[0] : "" });
      return `Parameter ${id} on track ${t + 1} set to ${value}`;
    })
    .handle(Code.SET_TRACK_VOLUME, (p) => {
      const t = num(p, "trackIndex", -1), v = real(p, "volume", 0.5);
      const bad = checkTrack(t);
      if (bad) return bad;
      if (v < 0 || v > (t === 0 ? 1 : 2)) return `ERROR: Volume must be between 0.0 and ${t === 0 ? "1.0" : "2.0"}`;
      touch();
      tracks()[t].mixer.volume = v;
      emitLight();
      return `Track ${t + 1} volume set to ${v}`;
    })
    .handle(Code.SET_MASTER_VOLUME, (p) => {
      const v = real(p, "volume", 0.75);
      if (v > 1) return "ERROR: Volume must be between 0.0 and 1.0";
      touch();
      tracks()[0].mixer.volume = v < 0.01 ? 0 : v;
      fake.emit("parameterChanged", { trackIndex: -1, paramId: "masterVolume", value: v, modulatedValue: v, category: "Core" });
      return `Master volume set to ${v}`;
    })
    .handle(Code.SET_TRACK_MUTE, (p) => {
      const t = num(p, "trackIndex", -1), m = flag(p, "muted", false);
      const bad = checkTrack(t);
      if (bad) return bad;
      touch();
      tracks()[t].mixer.mute = m;
      emitLight();
      return `Track ${t + 1} ${m ? "muted" : "unmuted"}`;
    })
    .handle(Code.SET_TRACK_SOLO, (p) => {
      const t = num(p, "trackIndex", -1), on = flag(p, "soloed", false);
      const bad = checkTrack(t);
      if (bad) return bad;
      touch();
      if (flag(p, "exclusive", false)) for (const x of tracks()) x.mixer.solo = false;
      tracks()[t].mixer.solo = on;
      emitLight();
      return `Track ${t + 1} ${on ? "soloed" : "unsoloed"}`;
    })
    .handle(Code.ADD_MACHINE, (p) => {
      const type = text(p, "machineType");
      if (!type) return "ERROR: Machine type cannot be empty";
      if (tracks().length >= 17) return "ERROR: No track added: all 17 tracks are in use";
      const name = demoVoices.find((v) => v[0] === type)?.[1] ?? type;
      touch();
      tracks().push(makeTrack(type, name) as never);
      emitFull();
      return `Machine added at track ${tracks().length}`;
    })
    .handle(Code.REMOVE_TRACK, (p) => {
      const t = num(p, "trackIndex", -1);
      const bad = checkTrack(t);
      if (bad) return bad;
      if (t === 0) return "ERROR: The master track cannot be removed";
      touch();
      tracks().splice(t, 1);
      emitFull();
      return `Drum track ${t + 1} removed`;
    })
    .handle(Code.DUPLICATE_TRACK, (p) => {
      const t = num(p, "trackIndex", -1);
      const bad = checkTrack(t);
      if (bad) return bad;
      if (tracks().length >= 17) return `ERROR: Failed to duplicate track ${t + 1}`;
      touch();
      const copy = { ...clone(tracks()[t]), trackId: `track${++idCounter}` };
      tracks().splice(t + 1, 0, copy);
      emitFull();
      return `Track ${t + 1} duplicated to track ${t + 2}`;
    })
    .handle(Code.SWITCH_TRACK_VOICE, (p) => {
      const t = num(p, "trackIndex", -1), voice = text(p, "processorName");
      const bad = checkTrack(t);
      if (bad) return bad;
      if (!voice) return "ERROR: Processor name cannot be empty";
      touch();
      const old = tracks()[t];
      tracks()[t] = { ...makeTrack(voice, old.name), trackId: old.trackId, steps: old.steps, mixer: old.mixer } as never;
      emitFull();
      return `Track ${t + 1} voice switched to ${voice}`;
    })
    .handle(Code.SET_TRACK_NAME, (p) => {
      const t = num(p, "trackIndex", -1), name = text(p, "name");
      const bad = checkTrack(t);
      if (bad) return bad;
      touch();
      tracks()[t].name = name;
      emitFull();
      return `Track ${t + 1} renamed to ${JSON.stringify(name)}`;
    })
    .handle(Code.REORDER_TRACKS, (p) => {
      const from = num(p, "fromDisplayIndex", -1), to = num(p, "toDisplayIndex", -1), n = tracks().length - 1;
      if (from < 0 || from >= n || to < 0 || to >= n) return "ERROR: Invalid display indices";
      touch();
      const [moved] = tracks().splice(from + 1, 1);
      tracks().splice(to + 1, 0, moved);
      emitFull();
      return "Tracks reordered successfully";
    })
    .handle(Code.TOGGLE_TRACK_LOCK, (p) => {
      const t = num(p, "trackIndex", -1);
      const bad = checkTrack(t);
      if (bad) return bad;
      tracks()[t].locked = !tracks()[t].locked;
      emitFull();
      return `Track ${t + 1} lock toggled`;
    })
    .handle(Code.SET_TRACK_STEP_POSITION, (p) => {
      const t = num(p, "trackIndex", 0), step = num(p, "stepPosition", 0);
      const bad = checkTrack(t);
      if (bad) return bad;
      const track = tracks()[t];
      track.stepPosition = Math.max(0, Math.min((track.length as number) - 1, step));
      emitLight();
      emitPlayhead();
      return `Track ${t + 1} step position set to ${step}`;
    });
  // The setting actions answer with the value as asked; the engine's clamped
  // value follows in "trackMetadataUpdate", after the reply.
  const settingRows: [code: number, key: string, field: string, fallback: number, min: number, max: number, reply: (n: number, v: number) => string, check?: (v: number) => string | null][] = [
    [Code.SET_TRACK_LENGTH, "length", "length", 16, 1, 64, (n, v) => `Track ${n} length set to ${v}`, (v) => (v < 1 || v > 64 ? "ERROR: Track length must be between 1 and 64" : null)],
    [Code.SET_TRACK_CLOCK_DIVIDER, "divider", "clockDivider", 1, 1, 8, (n, v) => `Track ${n} clock divider set to ${v}`],
    [Code.SET_TRACK_SWING, "swing", "swing", 50, 50, 75, (n, v) => `Track ${n} swing set to ${v}%`],
    [Code.SET_TRACK_HUMANIZE, "humanize", "humanize", 0, 0, 50, (n, v) => `Track ${n} humanize set to ${v}ms`],
    [Code.SET_TRACK_CHOKE_GROUP, "chokeGroup", "chokeGroup", -1, -1, 7, (n, v) => `Track ${n} choke group set to ${v}`],
    [Code.SET_TRACK_PLAYBACK_MODE, "playbackMode", "playbackMode", 0, 0, 5, (n, v) => `Track ${n} playback mode set to ${v}`, (v) => (v < 0 || v > 5 ? `ERROR: Invalid playback mode ${v}` : null)],
  ];
  for (const [code, key, field, fallback, min, max, reply, check] of settingRows) {
    const integer = field !== "swing" && field !== "humanize";
    fake.handle(code, (p) => {
      const t = num(p, "trackIndex", 0);
      const bad = checkTrack(t);
      if (bad) return bad;
      const v = integer ? num(p, key, fallback) : real(p, key, fallback);
      const refused = check?.(v) ?? null;
      const track = tracks()[t];
      if (refused === null) {
        touch();
        track[field] = Math.max(min, Math.min(max, v));
        if (field === "length") track.stepPosition = Math.min(track.stepPosition as number, (track.length as number) - 1);
      }
      setTimeout(() =>
        fake.emit("trackMetadataUpdate", {
          trackIndex: t, length: track.length, clockDivider: track.clockDivider, swing: track.swing, humanize: track.humanize,
          chokeGroup: track.chokeGroup, playbackMode: track.playbackMode, midiOutIdentifier: track.midiOutIdentifier,
          midiOutName: track.midiOutName, midiOutConnected: track.midiOutConnected,
        }),
      );
      return refused ?? reply(t + 1, v);
    });
  }
  fake
    .handle(Code.SET_SELECTED_TRACK_INDEX, (p) => `Selected track index set to ${num(p, "trackIndex", -1)}`)
    .handle(Code.SET_CURRENT_PATTERN, (p) => {
      const i = num(p, "patternIndex", -1);
      if (i < 0 || i > 7) return `ERROR: Invalid pattern index: ${i}`;
      patterns[state.currentPatternIndex] = tracks().map(trackPattern);
      state.currentPatternIndex = i;
      const stored = patterns[i];
      tracks().forEach((t, k) => (t.steps = stored[k] ? (stored[k].steps as boolean[]).slice() : falses()));
      emitFull();
      return `Pattern switched to ${i + 1}`;
    })
    .handle(Code.COPY_PATTERN, (p) => {
      const src = num(p, "sourceIndex", -1), dst = num(p, "destIndex", -1);
      if (src < 0 || src > 7) return `ERROR: Invalid source pattern index: ${src}`;
      if (dst < 0 || dst > 7) return `ERROR: Invalid destination pattern index: ${dst}`;
      patterns[state.currentPatternIndex] = tracks().map(trackPattern);
      pushUndo(snapshot(), "Copy Pattern");
      patterns[dst] = clone(patterns[src]);
      if (dst === state.currentPatternIndex) tracks().forEach((t, k) => (t.steps = patterns[dst][k] ? (patterns[dst][k].steps as boolean[]).slice() : falses()));
      emitFull();
      return `Copied pattern ${src + 1} to pattern ${dst + 1}`;
    })
    .handle(Code.UNDO, () => {
      const prev = undoStack.pop();
      if (prev === undefined) return "Nothing to undo";
      redoStack.push({ song: snapshot(), name: prev.name });
      restore(prev.song);
      presets.markModified();
      emitFull();
      emitHistory();
      return "Undo performed";
    })
    .handle(Code.REDO, () => {
      const next = redoStack.pop();
      if (next === undefined) return "Nothing to redo";
      undoStack.push({ song: snapshot(), name: next.name });
      restore(next.song);
      presets.markModified();
      emitFull();
      emitHistory();
      return "Redo performed";
    })
    .handle(Code.GET_UNDO_HISTORY, () => JSON.stringify(history()))
    .handle(Code.BEGIN_PARAMETER_CHANGE, (p) => {
      if (gestureDepth++ === 0) {
        gestureBefore = snapshot();
        gestureName = text(p, "name") || "Parameter Change";
      }
      return "Parameter change group started";
    })
    .handle(Code.COMMIT_PARAMETER_CHANGE, () => {
      if (gestureDepth > 0 && --gestureDepth === 0) pushUndo(gestureBefore, gestureName);
      return "Parameter change group committed";
    })
    .handle(Code.RECORD_MINIMAL_UNDO, (p) => {
      const type = text(p, "type");
      const known = ["step_toggle", "parameter_change", "track_mixer", "master_volume", "track_metadata", "effect_reorder"];
      // The demo keeps no undo history of its modulation.
      if (modulationUndoTypes.includes(type)) return "Undo recorded";
      if (!known.includes(type)) return "ERROR: Unknown operation type";
      pushUndo(beforeLast, text(p, "description") || "Change");
      return "Undo recorded";
    })
    .handle(Code.APPLY_BATCH_STEP_CHANGES, (p) => {
      const t = num(p, "trackIndex", -1);
      const bad = checkTrack(t);
      if (bad) return bad;
      const before = snapshot();
      const track = tracks()[t];
      for (const e of ((p as Raw).stepToggles as Raw[] | undefined) ?? []) {
        const s = num(e, "stepIndex", -1);
        if (s >= 0 && s < NUM_STEPS && t !== 0 && !track.locked) track.steps[s] = flag(e, "value", false);
      }
      for (const sp of ((p as Raw).stepParameters as Raw[] | undefined) ?? []) {
        const param = track.parameters.find((x) => x.id === text(sp, "paramId"));
        for (const c of (sp.changes as Raw[] | undefined) ?? []) {
          const s = num(c, "stepIndex", -1);
          if (!param || s < 0 || s >= NUM_STEPS) continue;
          const v = (c as Raw).value;
          (param.automation as boolean[])[s] = typeof v === "number";
          (param.automationValues as (number | null)[])[s] = typeof v === "number" ? v : null;
          fake.emit("stepParameterChanged", { trackIndex: t, stepIndex: s, paramId: param.id, value: typeof v === "number" ? v : 0, hasAutomation: typeof v === "number" });
        }
      }
      // A batch that joins the open transaction (the later tracks of one
      // stroke) or runs inside a gesture adds no step of its own.
      if (flag(p, "beginUndoTransaction", true) && gestureDepth === 0) pushUndo(before, text(p, "undoDescription") || "Batch Step Changes");
      return "Batch step changes applied";
    })
    .handle(Code.CAN_UNDO, () => String(undoStack.length > 0))
    .handle(Code.CAN_REDO, () => String(redoStack.length > 0))
    .handle(Code.SET_STEP_PARAMETER, (p) => {
      const t = num(p, "trackIndex", -1), s = num(p, "stepIndex", 0), id = text(p, "paramId"), v = real(p, "value", 0);
      if (!id) return "ERROR: Empty parameter ID";
      const bad = checkTrack(t);
      if (bad) return bad;
      if (s < 0 || s >= NUM_STEPS) return `ERROR: Invalid step index ${s}`;
      const param = tracks()[t].parameters.find((x) => x.id === id);
      if (param) {
        touch();
        (param.automation as boolean[])[s] = true;
        (param.automationValues as (number | null)[])[s] = v;
      }
      fake.emit("stepParameterChanged", { trackIndex: t, stepIndex: s, paramId: id, value: v, hasAutomation: true });
      return `Step parameter ${id} set`;
    })
    .handle(Code.CLEAR_STEP_PARAMETER, (p) => {
      const t = num(p, "trackIndex", -1), s = num(p, "stepIndex", 0), id = text(p, "paramId");
      if (!id) return "ERROR: Empty parameter ID";
      const bad = checkTrack(t);
      if (bad) return bad;
      const param = tracks()[t].parameters.find((x) => x.id === id);
      if (param) {
        touch();
        (param.automation as boolean[])[s] = false;
        (param.automationValues as (number | null)[])[s] = null;
      }
      fake.emit("stepParameterChanged", { trackIndex: t, stepIndex: s, paramId: id, value: 0, hasAutomation: false });
      return `Step parameter ${id} cleared for step ${s + 1}`;
    })
    .handle(Code.TOGGLE_PARAMETER_LOCK, (p) => {
      const t = num(p, "trackIndex", -1), id = text(p, "paramId");
      if (!id) return "ERROR: Empty parameter ID";
      const bad = checkTrack(t);
      if (bad) return bad;
      const param = tracks()[t].parameters.find((x) => x.id === id);
      if (param) param.locked = !param.locked;
      emitFull();
      return `Parameter ${id} lock toggled for track ${t + 1}`;
    })
    .handle(Code.TRIGGER_TRACK, (p) => {
      fake.emit("trackTriggered", { trackIndex: num(p, "trackIndex", -1) });
      return "ok";
    })
    .handle(Code.PREVIEW_STEP, () => "ok")
    .handle(Code.SET_TEXT_INPUT_FOCUSED, "ok")
    .handle(Code.SET_LIVE_VALUES_SHOWN, "ok")
    .handle(Code.FORWARD_SPACE_KEY_TO_HOST, "ok")
    .handle(Code.RELEASE_KEYBOARD_FOCUS, "ok");
  const samples = installDemoSamples(fake, tracks);
  const clearSteps = (withValues: boolean) => {
    for (const t of tracks()) {
      if (t.isMaster || t.locked) continue;
      t.steps = falses();
      if (withValues)
        for (const p of t.parameters) {
          p.automation = falses();
          p.automationValues = nulls();
        }
    }
  };
  fake
    .handle(Code.CREATE_SAMPLER_WITH_PREVIEW, () => {
      const path = samples.previewPath();
      if (path === "") return "Error: No sample loaded in preview";
      const name = (path.split("/").pop() ?? path).replace(/\.[^.]*$/, "");
      touch();
      tracks().push(makeTrack("UserSampler", name) as never);
      const index = tracks().length - 1;
      samples.setTrackSample(index, path);
      emitFull();
      fake.emit("sampleLoaded", { trackIndex: index, filename: path.split("/").pop() ?? path });
      return `Sampler track created at index ${index + 1} with sample: ${path.split("/").pop()}`;
    })
    .handle(Code.NEW_STATE, () => {
      state.tracks = [makeTrack("MasterFX", "Main FX", true)];
      patterns.forEach((_, i) => (patterns[i] = []));
      // As any song load, the history goes.
      undoStack.length = 0;
      redoStack.length = 0;
      presets.songReplaced();
      emitFull();
      emitHistory();
      return "New empty state created";
    })
    .handle(Code.CLEAR_PATTERN_DATA, (p) => {
      const i = num(p, "patternIndex", -1);
      if (i < 0 || i > 7) return `ERROR: Invalid pattern index: ${i}`;
      patterns[i] = [];
      if (i === state.currentPatternIndex) {
        clearSteps(true);
        emitFull();
      }
      return `Cleared pattern ${i + 1}`;
    })
    .handle(Code.CLEAR_ALL_TRIGGERS, () => {
      const before = snapshot();
      // The engine clears on its next turn, as one undo step of its own.
      setTimeout(() => {
        clearSteps(false);
        pushUndo(before, "Clear All Triggers");
        emitFull();
      });
      return "All triggers cleared";
    })
    .handle(Code.CLEAR_ALL, () => {
      clearSteps(true);
      for (const t of tracks()) for (const p of t.parameters) p.value = p.modulatedValue = (p.registryDef as Raw).defaultValue;
      emitFull();
      return "Pattern and automations cleared";
    })
    .handle(Code.RESET_MASTER_TRACK_TO_DEFAULTS, () => {
      for (const p of tracks()[0].parameters) p.value = p.modulatedValue = (p.registryDef as Raw).defaultValue;
      emitLight();
      return "Master track parameters reset to defaults";
    })
    .handle(Code.SET_RECORDING, (p) => {
      state.isRecording = flag(p, "recording", false);
      emitLight();
      return `Recording state set to ${state.isRecording}`;
    });
  installFxDemo(fake, { tracks, touch, emitFull, clock: options.clock });
  const modulation = installModulation(fake, emitLight);
  installStepLocks(fake, { tracks, emitFull, emitLight });

  const presets = installPresetDemo(fake, { state, emitFull });
  return {
    state,
    presets,
    /** Plays a song from the engine's own full state (the tests' demo song): its tracks, tempo, macros and LFOs. */
    loadSong: (full: Raw) => {
      state.tracks = clone(full.tracks as Raw[]);
      if (typeof full.tempo === "number") state.tempo = full.tempo;
      modulation.load((full.macros ?? {}) as Raw, (full.lfos ?? []) as Raw[]);
      for (const p of patterns) p.length = 0;
      touch();
      emitFull();
    },
    tick,
    emitFull,
    emitLight,
    setMappingCount: (n: number) => modulation.setPadding(n),
    stopClock: () => {
      if (clock !== null) clearInterval(clock);
      clock = null;
    },
  };
}
