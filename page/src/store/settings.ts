// Preferences and settings, the standalone build's audio devices, the MIDI
// outputs tracks can send to, the update notice and the standalone quit prompt.

import { parseJsonReply, replyErrorText } from "../bridge/bridge";
import { Code } from "../bridge/codes";
import { arr, bool, int, isObject, str, type JsonObject } from "../bridge/parse";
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

export function parseTheme(reply: unknown): Theme | null {
  const v = parseJsonReply(reply);
  if (!isObject(v)) return null;
  const colour = (c: unknown, d: string) => (typeof c === "string" && COLOUR.test(c) ? c : d);
  return {
    primaryColor: colour(v.primaryColor, "#1a1a2e"),
    accentColor: colour(v.accentColor, "#fec700"),
    uiScale: typeof v.uiScale === "number" && Number.isFinite(v.uiScale) ? v.uiScale : null,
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

  /** Reads every preference the settings view shows. */
  async load(): Promise<void> {
    const theme = await this.store.send(Code.GET_THEME_PREFERENCES);
    if (theme.ok) this.set({ theme: parseTheme(theme.reply) });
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
