// The demo engine's presets and settings: song and voice presets held in
// memory, the preferences, a standalone audio device and two MIDI outputs,
// answering with the plug-in's reply texts and JSON shapes.

import { Code } from "../codes";
import type { FakeBridge } from "../fakeBridge";

type Raw = Record<string, unknown>;

export interface DemoSong {
  tracks: Raw[];
  tempo: number;
}

export interface PresetDemoHost {
  state: { tracks: Raw[]; tempo: number; isStandaloneMode: boolean };
  emitFull: () => void;
}

const FOLDER = "/home/user/Quaro/Presets";
const SONG = ".quaro";
const VOICE = ".quarotrack";

const field = (p: unknown, k: string): unknown => (typeof p === "object" && p !== null ? (p as Raw)[k] : undefined);
const text = (p: unknown, k: string, d = "") => (typeof field(p, k) === "string" ? (field(p, k) as string) : d);
const int = (p: unknown, k: string, d: number) => (typeof field(p, k) === "number" ? Math.trunc(field(p, k) as number) : d);
const json = (v: unknown) => JSON.stringify(v);
const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

function entry(path: string, directory: string, lastModified: number) {
  const filename = baseName(path);
  return { name: filename.replace(/\.[^.]*$/, ""), filename, fullPath: path, relativePath: directory, directory, lastModified };
}

export function installPresetDemo(fake: FakeBridge, host: PresetDemoHost) {
  const clone = <T>(v: T): T => structuredClone(v);
  const song = (): DemoSong => ({ tracks: clone(host.state.tracks), tempo: host.state.tempo });
  const songs = new Map<string, { song: DemoSong; modified: number }>();
  const voices = new Map<string, { voiceType: string; parameters: Raw[]; modified: number }>();
  let clock = 1_765_000_000_000;
  let current = "";
  // As the engine's flag: set by an edit (or a song that differs from the one
  // taken over), cleared when a file or a new song takes over.
  let modified = false;
  let baseline = json(song());

  songs.set(`${FOLDER}/Factory/Demo Kit${SONG}`, { song: song(), modified: clock });
  songs.set(`${FOLDER}/Factory/Half Time${SONG}`, { song: { ...song(), tempo: 86 }, modified: clock + 1 });

  const adopt = (path: string) => {
    current = path;
    modified = false;
    baseline = json(song());
  };
  const apply = (s: DemoSong) => {
    host.state.tracks = clone(s.tracks);
    host.state.tempo = s.tempo;
    host.emitFull();
  };

  const theme = { primaryColor: "#1a1a2e", accentColor: "#fec700", uiScale: 1 };
  const prefs = { note: 36, analyticsEnabled: true, blockSize: 128, drumTrackMidiOutput: false, ignoredVersion: null as string | null };
  const audio = { deviceName: "Built-in Output", sampleRate: 48000, bufferSize: 512, midiInput: "None" };
  const outputs = [
    { identifier: "midi-out-1", name: "USB MIDI Interface" },
    { identifier: "midi-out-2", name: "Virtual Synth Bus" },
  ];
  const ok = json({ success: true });
  const fail = (error: string) => json({ success: false, error });
  const trackAt = (p: unknown) => {
    const t = int(p, "trackIndex", -1);
    return t >= 1 && t < host.state.tracks.length ? host.state.tracks[t] : null;
  };

  fake
    .handle(Code.LIST_PRESETS, () => [...songs].map(([path, s]) => entry(path, path.slice(FOLDER.length + 1, path.lastIndexOf("/")), s.modified)))
    .handle(Code.GET_CURRENT_PRESET_PATH, () => current)
    .handle(Code.IS_PRESET_MODIFIED, () => String(modified || json(song()) !== baseline))
    .handle(Code.SAVE_STATE, () => {
      // No dialog in a plain browser: the current preset, or a new one in the user folder.
      let path = current;
      for (let n = 1; path === ""; n++) if (!songs.has(`${FOLDER}/User/Song ${n}${SONG}`)) path = `${FOLDER}/User/Song ${n}${SONG}`;
      songs.set(path, { song: song(), modified: ++clock });
      adopt(path);
      return `Preset saved to: ${path}`;
    })
    .handle(Code.LOAD_STATE, "Load cancelled")
    .handle(Code.LOAD_PRESET_DIRECT, (p) => {
      const path = text(p, "filePath");
      const saved = songs.get(path);
      if (!saved) {
        host.emitFull();
        return path.endsWith(SONG) || path === "" ? "ERROR: Error: Preset file does not exist" : `ERROR: Error: File must have ${SONG} extension`;
      }
      apply(saved.song);
      adopt(path);
      return `Preset loaded from: ${path}`;
    })
    .handle(Code.LOAD_PRESET_FROM_DATA, (p) => {
      const xml = text(p, "xmlContent");
      if (xml === "") return "ERROR: No preset data provided";
      if (!/^\s*<(\?xml|QuaroPreset)/.test(xml)) return "ERROR: Error: Failed to parse preset data";
      host.emitFull();
      adopt("");
      return `Preset loaded: ${text(p, "fileName", "Imported Preset")}`;
    })
    .handle(Code.DELETE_PRESET, (p) => {
      const path = text(p, "filePath");
      if (!songs.delete(path)) return "Error: Preset file does not exist";
      if (path === current) current = "";
      return `Preset deleted: ${path}`;
    })
    .handle(Code.SAVE_VOICE_PRESET, (p) => {
      const name = text(p, "filename");
      const voiceType = text(p, "voiceType");
      if (name === "") return "ERROR: Filename is required";
      if (voiceType === "") return "ERROR: Voice type is required";
      const track = trackAt(p);
      if (!track) return "ERROR: Error: Invalid track index";
      if (track.processorName !== voiceType) return "ERROR: Error: Track does not match voice type";
      if (/[/\\]/.test(name)) return "ERROR: Error: Invalid voice preset name";
      const path = `${FOLDER}/VoicePresets/${voiceType}/${name.endsWith(VOICE) ? name : name + VOICE}`;
      voices.set(path, { voiceType, parameters: clone(track.parameters as Raw[]), modified: ++clock });
      return `Voice preset saved to: ${path}`;
    })
    .handle(Code.LIST_VOICE_PRESETS, (p) => {
      const voiceType = text(p, "voiceType");
      if (voiceType === "") return "ERROR: Voice type is required";
      return [...voices].filter(([, v]) => v.voiceType === voiceType).map(([path, v]) => entry(path, `VoicePresets/${voiceType}`, v.modified));
    })
    .handle(Code.LOAD_VOICE_PRESET, (p) => {
      const path = text(p, "filePath");
      if (path === "") return "ERROR: File path is required";
      const saved = voices.get(path);
      if (!saved) return "ERROR: Error: Failed to read voice preset file";
      const track = trackAt(p);
      if (!track) return "ERROR: Error: Invalid track index";
      if (track.processorName !== saved.voiceType) return "ERROR: Error: Track voice type does not match preset voice type";
      track.parameters = clone(saved.parameters);
      host.emitFull();
      return `Voice preset loaded from: ${path}`;
    })
    .handle(Code.GET_THEME_PREFERENCES, () => json(theme))
    .handle(Code.SET_THEME_PREFERENCES, (p) => {
      if (text(p, "primaryColor") !== "") theme.primaryColor = text(p, "primaryColor");
      if (text(p, "accentColor") !== "") theme.accentColor = text(p, "accentColor");
      const scale = field(p, "uiScale");
      if (typeof scale === "number" && Number.isFinite(scale)) theme.uiScale = Math.min(2, Math.max(0.5, scale));
      return ok;
    })
    .handle(Code.GET_MIDI_BASE_NOTE, () => json({ success: true, note: prefs.note }))
    .handle(Code.SET_MIDI_BASE_NOTE, (p) => {
      const note = int(p, "note", 36);
      if (note < 0 || note > 127) return fail("MIDI base note must be between 0 and 127");
      prefs.note = note;
      return ok;
    })
    .handle(Code.GET_PRIVACY_SETTINGS, () => json({ success: true, analyticsEnabled: prefs.analyticsEnabled }))
    .handle(Code.SET_PRIVACY_SETTINGS, (p) => ((prefs.analyticsEnabled = field(p, "analyticsEnabled") !== false), ok))
    .handle(Code.GET_INTERNAL_BLOCK_SIZE, () => String(prefs.blockSize))
    .handle(Code.SET_INTERNAL_BLOCK_SIZE, (p) => {
      const size = int(p, "blockSize", 0);
      if (![32, 64, 128, 256, 512, 1024, 2048].includes(size)) return "ERROR: Invalid block size. Must be 32, 64, 128, 256, 512, 1024, or 2048";
      prefs.blockSize = size;
      return "OK";
    })
    .handle(Code.GET_DRUM_TRACK_MIDI_OUTPUT, () => json({ success: true, enabled: prefs.drumTrackMidiOutput }))
    .handle(Code.SET_DRUM_TRACK_MIDI_OUTPUT, (p) => {
      const enabled = field(p, "enabled");
      if (typeof enabled !== "boolean") return fail("enabled must be a boolean");
      prefs.drumTrackMidiOutput = enabled;
      return json({ success: true, enabled });
    })
    .handle(Code.GET_MIDI_OUTPUT_DEVICES, () =>
      json({ success: true, hardwareRoutingAvailable: host.state.isStandaloneMode, unavailableReason: host.state.isStandaloneMode ? "" : "The host routes MIDI", forcedChannel: 0, devices: host.state.isStandaloneMode ? outputs : [] }),
    )
    .handle(Code.SET_TRACK_MIDI_OUTPUT, (p) => {
      const t = int(p, "trackIndex", -1);
      const track = trackAt(p);
      if (!track) return `ERROR: Invalid track index ${t}`;
      const identifier = text(p, "identifier");
      track.midiOutIdentifier = identifier;
      track.midiOutName = text(p, "name");
      track.midiOutConnected = identifier === "" || outputs.some((o) => o.identifier === identifier);
      host.emitFull();
      return `Track ${t + 1} MIDI output set to ${identifier === "" ? "Default" : text(p, "name")}`;
    })
    .handle(Code.UPDATE_AUDIO_CONFIG, (p) => {
      const deviceName = text(p, "deviceName");
      const sampleRate = int(p, "sampleRate", 0);
      const bufferSize = int(p, "bufferSize", 0);
      const midiInput = text(p, "midiInput");
      if (deviceName === "" && sampleRate === 0 && bufferSize === 0 && midiInput === "" && text(p, "midiOutput") === "")
        return json({
          currentDeviceName: audio.deviceName, currentSampleRate: audio.sampleRate, currentBufferSize: audio.bufferSize,
          currentMidiInput: audio.midiInput, currentMidiOutput: "None", savedSampleRate: audio.sampleRate, savedBufferSize: audio.bufferSize,
          availableSampleRates: [44100, 48000, 96000], availableBufferSizes: [128, 256, 512, 1024],
          availableMidiInputs: ["None", "USB MIDI Interface"], availableAudioDevices: ["Built-in Output", "USB Audio"],
          isStandaloneMode: host.state.isStandaloneMode,
        });
      if (sampleRate < 0) return fail("Invalid sample rate");
      if (bufferSize < 0 || bufferSize > 4096) return fail("Invalid buffer size (must be 1-4096)");
      const applied: string[] = [];
      if (deviceName !== "" && deviceName !== audio.deviceName) (audio.deviceName = deviceName), applied.push(`Device: ${deviceName}`);
      if (sampleRate !== 0 && sampleRate !== audio.sampleRate) (audio.sampleRate = sampleRate), applied.push(`Sample rate: ${sampleRate} Hz`);
      if (bufferSize !== 0 && bufferSize !== audio.bufferSize) (audio.bufferSize = bufferSize), applied.push(`Buffer size: ${bufferSize} samples`);
      if (midiInput !== "" && midiInput !== audio.midiInput) (audio.midiInput = midiInput), applied.push(`MIDI input: ${midiInput}`);
      return json({ success: true, isStandaloneMode: host.state.isStandaloneMode, requiresRestart: false, ...(applied.length ? { applied } : {}), message: applied.length ? "Audio settings applied" : "No changes" });
    })
    .handle(Code.CHECK_FOR_UPDATES, () => undefined)
    .handle(Code.GET_UPDATE_PREFERENCES, () => json({ ignoredVersion: prefs.ignoredVersion }))
    .handle(Code.SET_IGNORED_VERSION, (p) => ((prefs.ignoredVersion = text(p, "version") || null), ok))
    .handle(Code.OPEN_URL, (p) => {
      const url = text(p, "url");
      if (url === "") return "ERROR: Empty URL";
      if (!/^https?:\/\//.test(url)) return "ERROR: Only web links can be opened";
      return `URL opened: ${url}`;
    })
    .handle(Code.RESOLVE_QUIT_PROMPT, () => (host.state.isStandaloneMode ? "ok" : "Error: No quit prompt to resolve"));

  return {
    prefs,
    theme,
    audio,
    songPaths: () => [...songs.keys()],
    /** A new song: no file holds it, and it is unchanged. */
    songReplaced: () => adopt(""),
    /** An edit of the song. */
    markModified: () => void (modified = true),
    /** Asks the page, as the standalone application does when the user quits. */
    askToQuit: () => fake.emit("standaloneQuitPrompt", { presetName: current === "" ? "" : baseName(current).replace(/\.[^.]*$/, "") }),
  };
}
