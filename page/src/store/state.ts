// The page's model of the engine, and the page's own view state beside it.

import type {
  CompressorLevel,
  Lfo,
  LfoPositions,
  Macros,
  Pattern,
  Playhead,
  RmsLevel,
  Track,
  Transport,
  UndoHistory,
} from "../bridge/events";
import { emptyUndoHistory, NUM_LFOS, NUM_MACROS, NUM_PATTERNS } from "../bridge/events";
import { noFlashes, type Flashes } from "./flashes";

export interface VoiceInfo {
  key: string;
  displayName: string;
  description: string;
  categories: string[];
  unavailableReason?: string;
}

export interface Toast {
  id: number;
  kind: "error" | "info";
  message: string;
}

export interface Alert {
  title: string;
  message: string;
}

export interface LiveValues {
  rms: RmsLevel[];
  compressor: CompressorLevel[];
  wavetable: number[];
  lfo: LfoPositions;
}

export interface PageState {
  /** True once the first full state has arrived. */
  ready: boolean;
  /** The lower panels are mounted: they follow the first paint of the state, which they would slow down. */
  panelsShown: boolean;
  tracks: Track[];
  transport: Transport & { tempo: number; hostName: string };
  masterVolume: number;
  macros: Macros;
  lfos: Lfo[];
  patterns: Pattern[];
  playhead: Playhead;
  live: LiveValues;
  /** Per track index, the step of the fade of the flash its row shows when the track fires. */
  flashes: Flashes;
  selectedTrack: number;
  /** The step page shown, 0 to 3 (16 steps each). */
  stepPage: number;
  /** While playing, the grid turns to the page the selected track plays. */
  followPlayhead: boolean;
  /** The steps the grid shows at once: 16, or 32 where it is wide enough. */
  stepsShown: number;
  /** The grid's keyboard cursor. */
  cursor: { track: number; step: number };
  /** Steps of one track picked for their own values: while there are any,
      the knobs of that track set and show those steps' values. Sorted. */
  stepSelection: StepSelection | null;
  /** A plain click on a step picks it instead of turning it on or off. */
  pickingSteps: boolean;
  /** The voice types a track can be made of, from the parameter configuration. */
  catalogue: VoiceInfo[];
  /** The catalogue has arrived (it may still be empty). */
  catalogueLoaded: boolean;
  toasts: Toast[];
  alert: Alert | null;
  /** What undo and redo would do, as the engine's history says. */
  history: UndoHistory;
}

export interface StepSelection {
  track: number;
  steps: number[];
}

/** The master and sixteen drum tracks. */
export const MAX_TRACKS = 17;
export const STEPS_PER_PAGE = 16;
export const NUM_STEP_PAGES = 4;

export function initialState(): PageState {
  return {
    ready: false,
    panelsShown: false,
    tracks: [],
    transport: {
      currentStep: 0,
      isPlaying: false,
      isRecording: false,
      isStandaloneMode: false,
      isHostMode: false,
      isHostSyncEnabled: false,
      isTempoFromHost: false,
      currentPatternIndex: 0,
      tempo: 120,
      hostName: "",
    },
    masterVolume: 0.4,
    macros: {
      values: new Array<number>(NUM_MACROS).fill(0),
      names: Array.from({ length: NUM_MACROS }, (_, i) => `Macro ${i + 1}`),
      isAutomated: new Array<boolean>(NUM_MACROS).fill(false),
      mappings: {},
      colors: new Array<string>(NUM_MACROS).fill(""),
    },
    lfos: Array.from({ length: NUM_LFOS }, () => ({
      settings: { waveform: 0, syncMode: 0, freeRate: 1, division: 0, phase: 0 },
      mappings: [],
    })),
    patterns: Array.from({ length: NUM_PATTERNS }, () => ({ trackPatterns: [] })),
    playhead: { step: 0, trackStepPositions: [] },
    live: { rms: [], compressor: [], wavetable: [], lfo: { phases: [], values: [] } },
    flashes: noFlashes,
    selectedTrack: 1,
    stepPage: 0,
    followPlayhead: true,
    stepsShown: STEPS_PER_PAGE,
    cursor: { track: 1, step: 0 },
    stepSelection: null,
    pickingSteps: false,
    catalogue: [],
    catalogueLoaded: false,
    toasts: [],
    alert: null,
    history: emptyUndoHistory,
  };
}

/** A copy of the track list with one track replaced through `change`. */
export function withTrack(state: PageState, index: number, change: (t: Track) => Track): PageState {
  const track = state.tracks[index];
  if (!track) return state;
  const tracks = state.tracks.slice();
  tracks[index] = change(track);
  return { ...state, tracks };
}

/** A copy with one step's own value of a track parameter set, or with null removed. */
export function withStepValue(state: PageState, track: number, step: number, paramId: string, value: number | null): PageState {
  return withTrack(state, track, (t) => ({
    ...t,
    parameters: t.parameters.map((p) => {
      if (p.id !== paramId) return p;
      const automation = p.automation.slice();
      const automationValues = p.automationValues.slice();
      automation[step] = value !== null;
      automationValues[step] = value;
      return { ...p, automation, automationValues };
    }),
  }));
}

/** The track's accent colour: one hue per track position, stable across renders. */
export function trackColour(index: number): string {
  if (index <= 0) return "hsl(35 15% 70%)";
  const hues = [12, 38, 56, 88, 140, 168, 190, 212, 236, 262, 284, 306, 328, 350, 24, 120];
  return `hsl(${hues[(index - 1) % hues.length]} 80% 62%)`;
}
