// Preferences and settings, the standalone build's audio devices, the MIDI
// outputs tracks can send to, the update notice and the standalone quit prompt.

import { parseJsonReply, replyErrorText } from "../bridge/bridge";
import { Code } from "../bridge/codes";
import { arr, bool, int, isObject, str, type JsonObject } from "../bridge/parse";
import { useEffect } from "react";
import { useStore, useStoreInstance } from "./hooks";
import { Slice, sliceOf } from "./slice";
import type { Store } from "./store";

export interface MidiOutputDevice {
  identifier: string;
  name: string;
}

export interface MidiOutputs {
  hardwareRoutingAvailable: boolean;
  unavailableReason: string;
  forcedChannel: number;
  devices: MidiOutputDevice[];
}

export interface AudioConfig {
  currentDeviceName: string;
  currentSampleRate: number;
  currentBufferSize: number;
  currentMidiInput: string;
  currentMidiOutput: string;
  availableSampleRates: number[];
  availableBufferSizes: number[];
  availableMidiInputs: string[];
  availableAudioDevices: string[];
  isStandaloneMode: boolean;
}

export interface AudioChange {
  deviceName?: string;
  sampleRate?: number;
  bufferSize?: number;
  midiInput?: string;
}

export interface UpdateRecord {
  version: string;
  title: string;
  body: string;
  videoLink: string;
  macDownloadUrl: string;
  windowsDownloadUrl: string;
}

export interface Theme {
  primaryColor: string;
  accentColor: string;
  /** Absent when the engine keeps no settings file. */
  uiScale: number | null;
}

export interface SettingsState {
  theme: Theme | null;
  midiBaseNote: number | null;
  analyticsEnabled: boolean | null;
  blockSize: number | null;
  drumTrackMidiOutput: boolean | null;
  midiOutputs: MidiOutputs | null;
  audio: AudioConfig | null;
  /** A newer version the user has not chosen to skip; null shows no notice. */
  update: UpdateRecord | null;
  /** The standalone application asks whether to save before quitting. */
  quitPrompt: { presetName: string } | null;
}

export const BLOCK_SIZES = [32, 64, 128, 256, 512, 1024, 2048] as const;
export const UI_SCALES = [0.75, 1, 1.25, 1.5, 2] as const;
const COLOUR = /^#[0-9a-f]{6}$/i;
/** The colours the engine reports when none were chosen: the page's own dark look. */
export const DEFAULT_PRIMARY = "#1a1a2e";
export const DEFAULT_ACCENT = "#fec700";
/** The accent the page draws while none is chosen (index.css's --color-accent). */
export const PAGE_ACCENT = "#ff8a3d";

/** The accent the page draws for a theme: the one chosen, or its own while
    the engine reports its default, which stands for none chosen. */
export function accentInUse(theme: Theme): string {
  return COLOUR.test(theme.accentColor) && theme.accentColor.toLowerCase() !== DEFAULT_ACCENT ? theme.accentColor : PAGE_ACCENT;
}

export function parseTheme(reply: unknown): Theme | null {
  const v = parseJsonReply(reply);
  if (!isObject(v)) return null;
  const colour = (c: unknown, d: string) => (typeof c === "string" && COLOUR.test(c) ? c : d);
  return {
    primaryColor: colour(v.primaryColor, DEFAULT_PRIMARY),
    accentColor: colour(v.accentColor, DEFAULT_ACCENT),
    uiScale: typeof v.uiScale === "number" && Number.isFinite(v.uiScale) ? v.uiScale : null,
  };
}

// -- the look ------------------------------------------------------------------
// The stylesheet draws with a few colour variables: the panels from darkest
// to lightest, the ink, white and black for the overlays, the accent. A
// theme gives them new values on the document's root; the default colours
// keep the stylesheet's own.

const PANELS = ["950", "900", "850", "800", "700", "600"] as const;
const INKS = ["100", "200", "400", "500"] as const;
/** Lightness of each panel beside the base one (900), and of each ink. */
const DARK = { base: [0.06, 0.2], panels: [-0.029, 0, 0.023, 0.047, 0.108, 0.177], steps: [0.061, 0.098], inks: [0.92, 0.81, 0.64, 0.58], white: 1, black: 0 };
// On light panels the overlays swap: "white" marks draw dark, "black" wells are pale.
const LIGHT = { base: [0.84, 0.95], panels: [0.035, 0, -0.03, -0.06, -0.13, -0.22], steps: [-0.09, -0.13], inks: [0.1, 0.22, 0.34, 0.4], white: 0.1, black: 0.985 };
const THEME_VARIABLES = [
  ...PANELS.map((p) => `--color-panel-${p}`), ...INKS.map((i) => `--color-ink-${i}`),
  "--step-off", "--step-beat", "--color-white", "--color-black", "--color-accent",
];
/** The size the page is laid out for at least: the editor window's smallest. */
export const MIN_PAGE = { width: 980, height: 800 };

export interface Look {
  mode: "dark" | "light";
  /** CSS variables to set on the root; empty for the default look. */
  variables: Record<string, string>;
  /** The window scale; 1 leaves the page alone. */
  zoom: number;
}

/** The zoom a scale can have in a window of this size: growing the page
    never lays it out smaller than it is made for, so at the smallest window
    a larger scale waits until the window is enlarged. */
export function zoomFor(scale: number, width: number, height: number): number {
  if (scale <= 1) return scale;
  const room = Math.min(width / MIN_PAGE.width, height / MIN_PAGE.height);
  return Math.round(Math.max(1, Math.min(scale, room)) * 1000) / 1000;
}

function hsl(hex: string): { h: number; s: number; l: number; luminance: number } {
  const [r, g, b] = [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b), min = Math.min(r, g, b), l = (max + min) / 2, d = max - min;
  const s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
  const h = d === 0 ? 0 : max === r ? ((g - b) / d + 6) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  const lin = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return { h: h * 60, s, l, luminance: 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b) };
}

const css = (h: number, s: number, l: number) => `hsl(${Math.round(h)} ${Math.round(s * 1000) / 10}% ${Math.round(Math.max(0, Math.min(1, l)) * 1000) / 10}%)`;

/** What a theme makes of the page: panels and ink in the primary colour's hue
    (light ones for a light colour), the accent, and the window scale. */
export function themeLook(theme: Theme | null): Look {
  const zoom = theme?.uiScale != null && theme.uiScale > 0 ? theme.uiScale : 1;
  if (theme === null) return { mode: "dark", variables: {}, zoom };
  const variables: Record<string, string> = {};
  let mode: Look["mode"] = "dark";
  if (COLOUR.test(theme.primaryColor) && theme.primaryColor.toLowerCase() !== DEFAULT_PRIMARY) {
    const c = hsl(theme.primaryColor);
    mode = c.luminance > 0.35 ? "light" : "dark";
    const ladder = mode === "light" ? LIGHT : DARK;
    const base = Math.max(ladder.base[0], Math.min(ladder.base[1], c.l));
    const s = Math.min(c.s, 0.35);
    PANELS.forEach((p, i) => (variables[`--color-panel-${p}`] = css(c.h, s, base + ladder.panels[i])));
    INKS.forEach((k, i) => (variables[`--color-ink-${k}`] = css(c.h, s * 0.6, ladder.inks[i])));
    variables["--step-off"] = css(c.h, s, base + ladder.steps[0]);
    variables["--step-beat"] = css(c.h, s, base + ladder.steps[1]);
    if (mode === "light") {
      variables["--color-white"] = css(c.h, s, ladder.white);
      variables["--color-black"] = css(c.h, s * 0.5, ladder.black);
    }
  }
  if (accentInUse(theme) !== PAGE_ACCENT) variables["--color-accent"] = accentInUse(theme);
  return { mode, variables, zoom };
}

/** Puts a look on the document's root element. The editor window keeps its
    size whatever the scale, so the page scales itself, within the window. */
export function applyLook(root: HTMLElement, look: Look): void {
  const view = root.ownerDocument.defaultView;
  const zoom = view ? zoomFor(look.zoom, view.innerWidth, view.innerHeight) : look.zoom;
  for (const name of THEME_VARIABLES) if (!(name in look.variables)) root.style.removeProperty(name);
  for (const [name, value] of Object.entries(look.variables)) root.style.setProperty(name, value);
  root.dataset.theme = look.mode;
  root.style.colorScheme = look.mode;
  if (zoom === 1) root.style.removeProperty("zoom");
  else root.style.setProperty("zoom", String(zoom));
}

/** Keeps the root's look on the slice's theme from now on; returns the unsubscribe. */
export function followTheme(slice: SettingsSlice, root: HTMLElement): () => void {
  let shown: Theme | null | undefined;
  const show = () => {
    const theme = slice.getState().theme;
    if (theme === shown) return;
    shown = theme;
    applyLook(root, themeLook(theme));
  };
  show();
  const unsubscribe = slice.subscribe(show);
  // The room for a larger scale changes with the window.
  const view = root.ownerDocument.defaultView;
  const resized = () => applyLook(root, themeLook(shown ?? null));
  view?.addEventListener("resize", resized);
  return () => {
    unsubscribe();
    view?.removeEventListener("resize", resized);
  };
}

const numbers = (v: unknown) => arr(v).flatMap((e) => (typeof e === "number" && Number.isFinite(e) ? [Math.trunc(e)] : []));
const texts = (v: unknown) => arr(v).flatMap((e) => (typeof e === "string" ? [e] : []));

export function parseAudioConfig(reply: unknown): AudioConfig | null {
  const v = parseJsonReply(reply);
  if (!isObject(v) || !("currentDeviceName" in v)) return null;
  return {
    currentDeviceName: str(v.currentDeviceName),
    currentSampleRate: int(v.currentSampleRate),
    currentBufferSize: int(v.currentBufferSize),
    currentMidiInput: str(v.currentMidiInput, "None"),
    currentMidiOutput: str(v.currentMidiOutput, "None"),
    availableSampleRates: numbers(v.availableSampleRates),
    availableBufferSizes: numbers(v.availableBufferSizes),
    availableMidiInputs: texts(v.availableMidiInputs),
    availableAudioDevices: texts(v.availableAudioDevices),
    isStandaloneMode: bool(v.isStandaloneMode),
  };
}

export function parseMidiOutputs(v: JsonObject): MidiOutputs {
  return {
    hardwareRoutingAvailable: bool(v.hardwareRoutingAvailable),
    unavailableReason: str(v.unavailableReason),
    forcedChannel: int(v.forcedChannel),
    devices: arr(v.devices).flatMap((d) => (isObject(d) && str(d.identifier) !== "" ? [{ identifier: str(d.identifier), name: str(d.name, str(d.identifier)) }] : [])),
  };
}

/** The update check answers a record (alone or as the one entry of an array), or nothing. */
export function parseUpdateRecord(reply: unknown): UpdateRecord | null {
  let v = parseJsonReply(reply);
  if (Array.isArray(v)) v = v[0];
  if (!isObject(v) || str(v.version) === "") return null;
  return {
    version: str(v.version),
    title: str(v.descriptionTitle),
    body: str(v.descriptionBody),
    videoLink: str(v.descriptionVideoLink),
    macDownloadUrl: str(v.macDownloadUrl),
    windowsDownloadUrl: str(v.windowsDownloadUrl),
  };
}

export class SettingsSlice extends Slice<SettingsState> {
  private readonly stopQuit: () => void;

  constructor(store: Store) {
    super(store, {
      theme: null, midiBaseNote: null, analyticsEnabled: null, blockSize: null, drumTrackMidiOutput: null,
      midiOutputs: null, audio: null, update: null, quitPrompt: null,
    });
    this.stopQuit = store.bridge.on("standaloneQuitPrompt", (e) => this.set({ quitPrompt: e }));
  }

  dispose(): void {
    this.stopQuit();
  }

  /** An action whose answer is a JSON object; a {"success": false} answer is shown and gives null. */
  private async json(code: number, payload?: unknown): Promise<JsonObject | null> {
    const r = await this.store.send(code, payload);
    if (!r.ok) return null;
    const v = parseJsonReply(r.reply);
    const error = replyErrorText(v);
    if (error !== null) {
      this.store.toast(error);
      return null;
    }
    return isObject(v) ? v : null;
  }

  /** Reads the stored colours and window scale. */
  async loadTheme(): Promise<void> {
    const theme = await this.store.send(Code.GET_THEME_PREFERENCES);
    if (!theme.ok) return;
    const parsed = parseTheme(theme.reply);
    if (parsed) this.set({ theme: parsed });
    else this.store.toast("The theme could not be read");
  }

  /** Reads every preference the settings view shows. */
  async load(): Promise<void> {
    await this.loadTheme();
    const note = await this.json(Code.GET_MIDI_BASE_NOTE);
    if (note) this.set({ midiBaseNote: int(note.note, 36) });
    const privacy = await this.json(Code.GET_PRIVACY_SETTINGS);
    if (privacy) this.set({ analyticsEnabled: bool(privacy.analyticsEnabled, true) });
    const block = await this.store.send(Code.GET_INTERNAL_BLOCK_SIZE);
    if (block.ok) this.set({ blockSize: Number.parseInt(str(block.reply), 10) || null });
    const drum = await this.json(Code.GET_DRUM_TRACK_MIDI_OUTPUT);
    if (drum) this.set({ drumTrackMidiOutput: bool(drum.enabled) });
    await this.loadMidiOutputs();
  }

  async loadMidiOutputs(): Promise<void> {
    const outputs = await this.json(Code.GET_MIDI_OUTPUT_DEVICES);
    if (outputs) this.set({ midiOutputs: parseMidiOutputs(outputs) });
  }

  /** Changes the stored colours or scale; a refused change is taken back. */
  async setTheme(change: Partial<Theme>): Promise<void> {
    const before = this.getState().theme;
    if (!before) return;
    this.set({ theme: { ...before, ...change } });
    const payload: Record<string, unknown> = { primaryColor: change.primaryColor ?? "", accentColor: change.accentColor ?? "" };
    if (change.uiScale != null) payload.uiScale = change.uiScale;
    if (!(await this.json(Code.SET_THEME_PREFERENCES, payload))) this.set({ theme: before });
  }

  async setMidiBaseNote(note: number): Promise<void> {
    const before = this.getState().midiBaseNote;
    this.set({ midiBaseNote: note });
    if (!(await this.json(Code.SET_MIDI_BASE_NOTE, { note }))) this.set({ midiBaseNote: before });
  }

  async setAnalyticsEnabled(analyticsEnabled: boolean): Promise<void> {
    const before = this.getState().analyticsEnabled;
    this.set({ analyticsEnabled });
    if (!(await this.json(Code.SET_PRIVACY_SETTINGS, { analyticsEnabled }))) this.set({ analyticsEnabled: before });
  }

  async setBlockSize(blockSize: number): Promise<void> {
    const before = this.getState().blockSize;
    this.set({ blockSize });
    const r = await this.store.send(Code.SET_INTERNAL_BLOCK_SIZE, { blockSize });
    if (!r.ok) this.set({ blockSize: before });
  }

  async setDrumTrackMidiOutput(enabled: boolean): Promise<void> {
    const r = await this.json(Code.SET_DRUM_TRACK_MIDI_OUTPUT, { enabled });
    if (r) this.set({ drumTrackMidiOutput: bool(r.enabled, enabled) });
  }

  /** Sends a track's notes to a MIDI output; an empty identifier is the default output. */
  setTrackMidiOutput(trackIndex: number, device: MidiOutputDevice | null) {
    return this.store.send(Code.SET_TRACK_MIDI_OUTPUT, { trackIndex, identifier: device?.identifier ?? "", name: device?.name ?? "" });
  }

  // -- audio devices (standalone) -------------------------------------------

  async loadAudio(): Promise<void> {
    const r = await this.store.send(Code.UPDATE_AUDIO_CONFIG, {});
    if (!r.ok) return;
    const config = parseAudioConfig(r.reply);
    if (config) this.set({ audio: config });
    else this.store.toast("The audio settings could not be read");
  }

  /** Applies a change; what could not be applied without a restart is shown. */
  async applyAudio(change: AudioChange): Promise<boolean> {
    const answer = await this.json(Code.UPDATE_AUDIO_CONFIG, change);
    if (!answer) return false;
    const restart = texts(answer.restartRequired);
    if (restart.length > 0) this.store.toast(`Needs a restart: ${restart.join(", ")}`);
    else if (str(answer.message) !== "") this.store.toast(str(answer.message), "info");
    await this.loadAudio();
    return true;
  }

  // -- update notice ---------------------------------------------------------

  /** Asks for a newer version; a version the user skipped shows nothing. */
  async checkForUpdates(asked = false): Promise<void> {
    const r = await this.store.send(Code.CHECK_FOR_UPDATES, undefined, { quiet: true });
    const record = r.ok ? parseUpdateRecord(r.reply) : null;
    if (!record) {
      if (asked) this.store.toast("No newer version found", "info");
      return;
    }
    const prefs = await this.store.send(Code.GET_UPDATE_PREFERENCES, undefined, { quiet: true });
    const ignored = prefs.ok ? parseJsonReply(prefs.reply) : null;
    if (isObject(ignored) && str(ignored.ignoredVersion) === record.version) return;
    this.set({ update: record });
  }

  dismissUpdate(): void {
    this.set({ update: null });
  }

  async skipUpdate(): Promise<void> {
    const update = this.getState().update;
    if (!update) return;
    if (await this.json(Code.SET_IGNORED_VERSION, { version: update.version })) this.set({ update: null });
  }

  openUrl(url: string) {
    return this.store.send(Code.OPEN_URL, { url });
  }

  // -- quit prompt -----------------------------------------------------------

  async resolveQuit(choice: "save" | "dontSave" | "cancel"): Promise<void> {
    this.set({ quitPrompt: null });
    await this.store.send(Code.RESOLVE_QUIT_PROMPT, { choice });
  }
}

export const settingsOf = sliceOf((store) => new SettingsSlice(store));

/** Shows the stored theme and scale on the page from its start (once the
    engine has answered its first state) and whenever they change. */
export function useAppliedTheme(): void {
  const store = useStoreInstance();
  const ready = useStore((s) => s.ready);
  useEffect(() => followTheme(settingsOf(store), document.documentElement), [store]);
  useEffect(() => {
    if (ready) void settingsOf(store).loadTheme();
  }, [store, ready]);
}
