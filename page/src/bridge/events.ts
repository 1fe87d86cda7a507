// The events the native side pushes to the page, their payload types, and
// the parsers that turn raw payloads into them. A payload that is not an
// object is dropped (its parser returns null); missing fields take defaults.

import { bounceEventParsers, type BounceEventMap } from "./bounceEvents";
import { arr, bool, fixed, int, isObject, list, num, numOrNull, str, type JsonObject } from "./parse";
import { sampleEventParsers, type SampleEventMap } from "./sampleEvents";

export const NUM_STEPS = 64;
export const NUM_PATTERNS = 8;
export const NUM_MACROS = 8;
export const NUM_LFOS = 8;

export interface MixerState {
  volume: number;
  pan: number;
  mute: boolean;
  solo: boolean;
}

export interface RegistryDef {
  id: string;
  name: string;
  description: string;
  type: number;
  category: string;
  subcategory: string;
  automationCategory: number;
  flags: number;
  constraints: { minValue: number; maxValue: number; step: number; skewFactor: number; isDiscrete: boolean };
  ui: {
    scalingCurve: number;
    coarseSensitivity: number;
    fineSensitivity: number;
    unit: string;
    format: string;
    choiceLabels?: string[];
    minValueLabel?: string;
    /** The note lengths the engine plays the value as at the tempo. */
    tempoSync?: TempoSync;
  };
  defaultValue: number;
}

/** A note length at the tempo: its name and how many beats it lasts. */
export interface TempoDivision {
  name: string;
  beats: number;
}

/** The lengths a value plays (a choice's by its index, a time's the nearest)
    and the switch parameter that turns that on ("" when it always is). */
export interface TempoSync {
  switchId: string;
  divisions: TempoDivision[];
}

export interface TrackParameter {
  id: string;
  name: string;
  category: string;
  minValue: number;
  maxValue: number;
  step: number;
  value: number;
  modulatedValue: number;
  unit?: string;
  locked: boolean;
  registryDef?: RegistryDef;
  automation: boolean[];
  automationValues: (number | null)[];
}

export interface Track {
  trackId: string;
  name: string;
  type: number;
  processorName: string;
  locked: boolean;
  isMaster: boolean;
  length: number;
  stepPosition: number;
  clockDivider: number;
  swing: number;
  /** Timing spread in ms, 0 to 50. */
  humanize: number;
  /** -1 for none, else 0 to 7. */
  chokeGroup: number;
  playbackMode: number;
  midiOutIdentifier: string;
  midiOutName: string;
  midiOutConnected: boolean;
  mixer: MixerState;
  steps: boolean[];
  parameters: TrackParameter[];
}

export interface MacroMapping {
  trackId: string;
  paramId: string;
  range: number;
}

export interface Macros {
  values: number[];
  names: string[];
  isAutomated: boolean[];
  mappings: Record<string, MacroMapping[]>;
  colors: string[];
}

export interface LfoMapping {
  trackId: string;
  paramId: string;
  depth: number;
  bipolar: boolean;
}

export interface Lfo {
  settings: { waveform: number; syncMode: number; freeRate: number; division: number; phase: number; color?: string };
  mappings: LfoMapping[];
}

export interface StepAutomation {
  hasAutomation: boolean[];
  values: (number | null)[];
}

export interface PatternEntry {
  steps: boolean[];
  stepAutomations: Record<string, StepAutomation>;
}

export interface Pattern {
  trackPatterns: PatternEntry[];
}

export interface Transport {
  currentStep: number;
  isPlaying: boolean;
  isRecording: boolean;
  isStandaloneMode: boolean;
  isHostMode: boolean;
  isHostSyncEnabled: boolean;
  /** The host's transport gives the tempo: the page shows it and cannot set it. */
  isTempoFromHost: boolean;
  currentPatternIndex: number;
}

export interface FullState extends Transport {
  kind: "full";
  tracks: Track[];
  tempo: number;
  hostName: string;
  masterVolume: number;
  macros: Macros;
  lfos: Lfo[];
  patterns: Pattern[];
}

export interface LightMixer {
  volume: number;
  mute: boolean;
  solo: boolean;
}

export interface LightState extends Transport {
  kind: "light";
  /** The tempo that plays, when the object carries it (the host may have moved it). */
  tempo: number | null;
  mixers: LightMixer[];
}

export interface Playhead {
  step: number;
  trackStepPositions: number[];
}

export interface ParameterChanged {
  trackIndex: number;
  paramId: string;
  value: number;
  modulatedValue: number;
  category: string;
}

export interface TrackTriggered {
  trackIndex: number;
}

export interface TrackMetadata {
  trackIndex: number;
  length: number;
  clockDivider: number;
  swing: number;
  humanize: number;
  chokeGroup: number;
  playbackMode: number;
  midiOutIdentifier: string;
  midiOutName: string;
  midiOutConnected: boolean;
}

export interface LfoChanged {
  lfoIndex: number;
  changeType: string;
  waveform?: number;
  syncMode?: number;
  freeRate?: number;
  division?: number;
  phase?: number;
  color?: string;
  trackId?: string;
  paramId?: string;
  depth?: number;
  bipolar?: boolean;
}

export interface MacroChanged {
  macroIndex: number;
  changeType: string;
  value?: number;
  name?: string;
  color?: string;
  trackId?: string;
  paramId?: string;
  range?: number;
}

export interface StepParameterChanged {
  trackIndex: number;
  stepIndex: number;
  paramId: string;
  value: number;
  hasAutomation: boolean;
}

export interface StepToggled {
  trackIndex: number;
  stepIndex: number;
  active: boolean;
}

export interface SampleEvent {
  trackIndex: number;
  filename: string;
}

export interface SampleLoadingFailed {
  trackIndex: number;
  error: string;
}

export interface LfoPositions {
  phases: number[];
  values: number[];
}

export interface RmsLevel {
  left: number;
  right: number;
  mono: number;
}

export interface CompressorLevel {
  gr: number;
  in: number;
  out: number;
  /** The compressor runs: one switched off has no level to show. */
  on: boolean;
}

/** What undo and redo would do now: whether each can, and the name of the edit each would take back or bring back. */
export interface UndoHistory {
  canUndo: boolean;
  canRedo: boolean;
  undoDescription: string;
  redoDescription: string;
}

export const emptyUndoHistory: UndoHistory = { canUndo: false, canRedo: false, undoDescription: "", redoDescription: "" };

export function parseUndoHistory(v: unknown): UndoHistory | null {
  if (!isObject(v)) return null;
  const canUndo = bool(v.canUndo), canRedo = bool(v.canRedo);
  return { canUndo, canRedo, undoDescription: canUndo ? str(v.undoDescription) : "", redoDescription: canRedo ? str(v.redoDescription) : "" };
}

export interface EventMap extends SampleEventMap, BounceEventMap {
  sequencerUpdate: FullState | LightState;
  currentStepChanged: Playhead;
  parameterChanged: ParameterChanged;
  trackParameterChanged: ParameterChanged;
  trackTriggered: TrackTriggered;
  trackMetadataUpdate: TrackMetadata;
  lfoChanged: LfoChanged;
  macroChanged: MacroChanged;
  stepParameterChanged: StepParameterChanged;
  stepToggled: StepToggled;
  sampleLoadingStarted: SampleEvent;
  sampleLoaded: SampleEvent;
  sampleLoadingFailed: SampleLoadingFailed;
  nativeFileDrag: NativeFileDragEvent;
  lfoPositionUpdate: LfoPositions;
  rmsMeterUpdate: { levels: RmsLevel[] };
  compressorMeterUpdate: { levels: CompressorLevel[] };
  wtPositionUpdate: { positions: number[] };
  standaloneQuitPrompt: { presetName: string };
  stateReadFailed: { error: string };
  undoHistoryChanged: UndoHistory;
}

export type EventName = keyof EventMap;

// ---------------------------------------------------------------------------

const flag = (e: unknown) => bool(e);
const valueOrNull = (e: unknown) => numOrNull(e);

function parseRegistryDef(v: unknown): RegistryDef | undefined {
  if (!isObject(v)) return undefined;
  const c = isObject(v.constraints) ? v.constraints : {};
  const u = isObject(v.ui) ? v.ui : {};
  const def: RegistryDef = {
    id: str(v.id),
    name: str(v.name),
    description: str(v.description),
    type: int(v.type),
    category: str(v.category),
    subcategory: str(v.subcategory),
    automationCategory: int(v.automationCategory),
    flags: int(v.flags),
    constraints: {
      minValue: num(c.minValue),
      maxValue: num(c.maxValue, 1),
      step: num(c.step),
      skewFactor: num(c.skewFactor, 1),
      isDiscrete: bool(c.isDiscrete),
    },
    ui: {
      scalingCurve: int(u.scalingCurve),
      coarseSensitivity: num(u.coarseSensitivity, 0.01),
      fineSensitivity: num(u.fineSensitivity, 0.002),
      unit: str(u.unit),
      format: str(u.format),
    },
    defaultValue: num(v.defaultValue),
  };
  if (Array.isArray(u.choiceLabels)) def.ui.choiceLabels = u.choiceLabels.map((l) => str(l));
  if (typeof u.minValueLabel === "string") def.ui.minValueLabel = u.minValueLabel;
  const sync = parseTempoSync(u.tempoSync);
  if (sync !== undefined) def.ui.tempoSync = sync;
  return def;
}

function parseTempoSync(v: unknown): TempoSync | undefined {
  if (!isObject(v) || !Array.isArray(v.divisions)) return undefined;
  const divisions = v.divisions.filter(isObject).map((d) => ({ name: str(d.name), beats: num(d.beats) })).filter((d) => d.beats > 0);
  return divisions.length === 0 ? undefined : { switchId: str(v.switchId), divisions };
}

export function parseParameter(v: unknown): TrackParameter | null {
  if (!isObject(v) || typeof v.id !== "string") return null;
  const value = num(v.value);
  const p: TrackParameter = {
    id: v.id,
    name: str(v.name, v.id),
    category: str(v.category),
    minValue: num(v.minValue),
    maxValue: num(v.maxValue, 1),
    step: num(v.step),
    value,
    modulatedValue: num(v.modulatedValue, value),
    locked: bool(v.locked),
    automation: fixed(v.automation, NUM_STEPS, flag, false),
    automationValues: fixed(v.automationValues, NUM_STEPS, valueOrNull, null),
  };
  if (typeof v.unit === "string" && v.unit !== "") p.unit = v.unit;
  const def = parseRegistryDef(v.registryDef);
  if (def) p.registryDef = def;
  return p;
}

function parseMixer(v: unknown): MixerState {
  const m = isObject(v) ? v : {};
  return { volume: num(m.volume, 1), pan: num(m.pan), mute: bool(m.mute), solo: bool(m.solo) };
}

export function parseTrack(v: unknown): Track | null {
  if (!isObject(v)) return null;
  return {
    trackId: str(v.trackId),
    name: str(v.name),
    type: int(v.type),
    processorName: str(v.processorName),
    locked: bool(v.locked),
    isMaster: bool(v.isMaster),
    length: int(v.length, 16),
    stepPosition: int(v.stepPosition),
    clockDivider: int(v.clockDivider, 1),
    swing: num(v.swing, 50),
    humanize: num(v.humanize),
    chokeGroup: int(v.chokeGroup, -1),
    playbackMode: int(v.playbackMode),
    midiOutIdentifier: str(v.midiOutIdentifier),
    midiOutName: str(v.midiOutName),
    midiOutConnected: bool(v.midiOutConnected, true),
    mixer: parseMixer(v.mixer),
    steps: fixed(v.steps, NUM_STEPS, flag, false),
    parameters: list(v.parameters, parseParameter),
  };
}

function parseMacros(v: unknown): Macros {
  const m = isObject(v) ? v : {};
  const mappings: Record<string, MacroMapping[]> = {};
  if (isObject(m.mappings)) {
    for (const [key, entries] of Object.entries(m.mappings)) {
      mappings[key] = list(entries, (e) =>
        isObject(e) ? { trackId: str(e.trackId), paramId: str(e.paramId), range: num(e.range) } : null,
      );
    }
  }
  return {
    values: fixed(m.values, NUM_MACROS, (e) => num(e), 0),
    names: fixed(m.names, NUM_MACROS, (e) => str(e), "").map((n, i) => n || `Macro ${i + 1}`),
    isAutomated: fixed(m.isAutomated, NUM_MACROS, flag, false),
    mappings,
    colors: fixed(m.colors, NUM_MACROS, (e) => str(e), ""),
  };
}

function parseLfo(v: unknown): Lfo {
  const l = isObject(v) ? v : {};
  const s = isObject(l.settings) ? l.settings : {};
  const lfo: Lfo = {
    settings: {
      waveform: int(s.waveform),
      syncMode: int(s.syncMode),
      freeRate: num(s.freeRate, 1),
      division: int(s.division),
      phase: num(s.phase),
    },
    mappings: list(l.mappings, (e) =>
      isObject(e) ? { trackId: str(e.trackId), paramId: str(e.paramId), depth: num(e.depth), bipolar: bool(e.bipolar) } : null,
    ),
  };
  if (typeof s.color === "string") lfo.settings.color = s.color;
  return lfo;
}

function parsePatternEntry(v: unknown): PatternEntry {
  const e = isObject(v) ? v : {};
  const stepAutomations: Record<string, StepAutomation> = {};
  if (isObject(e.stepAutomations)) {
    for (const [id, a] of Object.entries(e.stepAutomations)) {
      const o = isObject(a) ? a : {};
      stepAutomations[id] = {
        hasAutomation: fixed(o.hasAutomation, NUM_STEPS, flag, false),
        values: fixed(o.values, NUM_STEPS, valueOrNull, null),
      };
    }
  }
  return { steps: fixed(e.steps, NUM_STEPS, flag, false), stepAutomations };
}

function parsePattern(v: unknown): Pattern {
  const p = isObject(v) ? v : {};
  return { trackPatterns: arr(p.trackPatterns).map(parsePatternEntry) };
}

function parseTransport(v: JsonObject): Transport {
  return {
    currentStep: int(v.currentStep),
    isPlaying: bool(v.isPlaying),
    isRecording: bool(v.isRecording),
    isStandaloneMode: bool(v.isStandaloneMode),
    isHostMode: bool(v.isHostMode),
    isHostSyncEnabled: bool(v.isHostSyncEnabled),
    isTempoFromHost: bool(v.isTempoFromHost),
    currentPatternIndex: Math.min(NUM_PATTERNS - 1, Math.max(0, int(v.currentPatternIndex))),
  };
}

/** The full object (it has "tracks") or the light one, told apart as the native side intends. */
export function parseSequencerUpdate(v: unknown): FullState | LightState | null {
  if (!isObject(v)) return null;
  const transport = parseTransport(v);
  if ("tracks" in v) {
    return {
      kind: "full",
      ...transport,
      tracks: list(v.tracks, parseTrack),
      tempo: num(v.tempo, 120),
      hostName: str(v.hostName),
      masterVolume: num(v.masterVolume, 0.4),
      macros: parseMacros(v.macros),
      lfos: fixed(v.lfos, NUM_LFOS, parseLfo, parseLfo(undefined)),
      patterns: fixed(v.patterns, NUM_PATTERNS, parsePattern, { trackPatterns: [] }),
    };
  }
  return {
    kind: "light",
    ...transport,
    tempo: typeof v.tempo === "number" && Number.isFinite(v.tempo) ? v.tempo : null,
    mixers: list(v.mixers, (m) => (isObject(m) ? { volume: num(m.volume, 1), mute: bool(m.mute), solo: bool(m.solo) } : null)),
  };
}

function parsePlayhead(v: unknown): Playhead | null {
  if (!isObject(v)) return null;
  return { step: int(v.step), trackStepPositions: arr(v.trackStepPositions).map((e) => int(e)) };
}

function parseParameterChanged(v: unknown): ParameterChanged | null {
  if (!isObject(v) || typeof v.paramId !== "string") return null;
  const value = num(v.value);
  return {
    trackIndex: int(v.trackIndex, -1),
    paramId: v.paramId,
    value,
    modulatedValue: num(v.modulatedValue, value),
    category: str(v.category),
  };
}

function parseTrackMetadata(v: unknown): TrackMetadata | null {
  if (!isObject(v)) return null;
  return {
    trackIndex: int(v.trackIndex, -1),
    length: int(v.length, 16),
    clockDivider: int(v.clockDivider, 1),
    swing: num(v.swing, 50),
    humanize: num(v.humanize),
    chokeGroup: int(v.chokeGroup, -1),
    playbackMode: int(v.playbackMode),
    midiOutIdentifier: str(v.midiOutIdentifier),
    midiOutName: str(v.midiOutName),
    midiOutConnected: bool(v.midiOutConnected, true),
  };
}

/** Copies the listed keys of the kinds given, leaving out absent ones. */
function optional<T extends object>(v: JsonObject, base: T, keys: Record<string, "n" | "i" | "s" | "b">): T {
  const out = { ...base } as Record<string, unknown>;
  for (const [key, kind] of Object.entries(keys)) {
    const e = v[key];
    if (kind === "s" ? typeof e === "string" : kind === "b" ? typeof e === "boolean" : typeof e === "number" && Number.isFinite(e))
      out[key] = kind === "i" ? Math.trunc(e as number) : e;
  }
  return out as T;
}

function parseLfoChanged(v: unknown): LfoChanged | null {
  if (!isObject(v)) return null;
  return optional(v, { lfoIndex: int(v.lfoIndex, -1), changeType: str(v.changeType) }, {
    waveform: "i", syncMode: "i", freeRate: "n", division: "i", phase: "n", color: "s",
    trackId: "s", paramId: "s", depth: "n", bipolar: "b",
  });
}

function parseMacroChanged(v: unknown): MacroChanged | null {
  if (!isObject(v)) return null;
  return optional(v, { macroIndex: int(v.macroIndex, -1), changeType: str(v.changeType) }, {
    value: "n", name: "s", color: "s", trackId: "s", paramId: "s", range: "n",
  });
}

function parseStepParameterChanged(v: unknown): StepParameterChanged | null {
  if (!isObject(v) || typeof v.paramId !== "string") return null;
  return {
    trackIndex: int(v.trackIndex, -1),
    stepIndex: int(v.stepIndex, -1),
    paramId: v.paramId,
    value: num(v.value),
    hasAutomation: bool(v.hasAutomation),
  };
}

const byTrack = (v: unknown) => (isObject(v) ? { trackIndex: int(v.trackIndex, -1) } : null);

/** A file dragged in from another application: the phase, the pointer in page pixels, the accepted paths. */
export interface NativeFileDragEvent {
  phase: "enter" | "move" | "leave" | "drop";
  x: number;
  y: number;
  files: string[];
}

const dragPhases = ["enter", "move", "leave", "drop"] as const;

const parseNativeFileDrag = (v: unknown): NativeFileDragEvent | null => {
  if (!isObject(v)) return null;
  const phase = dragPhases.find((p) => p === v.phase);
  if (phase === undefined) return null;
  return { phase, x: num(v.x), y: num(v.y), files: arr(v.files).filter((f): f is string => typeof f === "string" && f !== "") };
};

const sampleEvent = (v: unknown) =>
  isObject(v) ? { trackIndex: int(v.trackIndex, -1), filename: str(v.filename) } : null;

export const eventParsers: { [E in EventName]: (raw: unknown) => EventMap[E] | null } = {
  ...bounceEventParsers,
  sequencerUpdate: parseSequencerUpdate,
  currentStepChanged: parsePlayhead,
  parameterChanged: parseParameterChanged,
  trackParameterChanged: parseParameterChanged,
  trackTriggered: byTrack,
  trackMetadataUpdate: parseTrackMetadata,
  lfoChanged: parseLfoChanged,
  macroChanged: parseMacroChanged,
  stepParameterChanged: parseStepParameterChanged,
  stepToggled: (v) =>
    isObject(v) ? { trackIndex: int(v.trackIndex, -1), stepIndex: int(v.stepIndex, -1), active: bool(v.active) } : null,
  sampleLoadingStarted: sampleEvent,
  sampleLoaded: sampleEvent,
  sampleLoadingFailed: (v) => (isObject(v) ? { trackIndex: int(v.trackIndex, -1), error: str(v.error) } : null),
  stateReadFailed: (v) => (isObject(v) ? { error: str(v.error) } : null),
  nativeFileDrag: parseNativeFileDrag,
  lfoPositionUpdate: (v) =>
    isObject(v) ? { phases: arr(v.phases).map((e) => num(e)), values: arr(v.values).map((e) => num(e)) } : null,
  rmsMeterUpdate: (v) =>
    isObject(v)
      ? { levels: arr(v.levels).map((e) => (isObject(e) ? { left: num(e.left), right: num(e.right), mono: num(e.mono) } : { left: 0, right: 0, mono: 0 })) }
      : null,
  compressorMeterUpdate: (v) =>
    isObject(v)
      ? { levels: arr(v.levels).map((e) => (isObject(e) ? { gr: num(e.gr), in: num(e.in, -100), out: num(e.out, -100), on: e.on !== false } : { gr: 0, in: -100, out: -100, on: false })) }
      : null,
  wtPositionUpdate: (v) => (isObject(v) ? { positions: arr(v.positions).map((e) => num(e)) } : null),
  ...sampleEventParsers,
  standaloneQuitPrompt: (v) => (isObject(v) ? { presetName: str(v.presetName) } : null),
  undoHistoryChanged: parseUndoHistory,
};
