// The demo engine's sample library and preview player: a few made-up folders
// answered with the plug-in's reply texts and events, so the browser and the
// sample views work in a plain browser and in the end-to-end tests.

import { Code } from "../codes";
import type { FakeBridge } from "../fakeBridge";

type Raw = Record<string, unknown>;
type DemoTrack = Raw;

/** Voice rows of the sample-playing voices: id, name, min, max, default, step, unit, format. */
export const sampleVoiceRows: Record<string, [string, string, number, number, number, number, string, string][]> = {
  UserSampler: [
    ["voice_sample_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f"],
    ["voice_sample_pitch", "Pitch", -24, 24, 0, 0.01, "st", "%.2f"],
    ["voice_sample_start", "Position", 0, 1, 0, 0.001, "s", "%.3f"],
    ["voice_sample_length", "Length", 0.01, 1, 1, 0.001, "%", "%.2f"],
    ["voice_sample_loop", "Loop", 0, 1, 0, 1, "", ""],
  ],
  WavetableSynth: [
    ["voice_wtsynth_volume", "Volume", 0, 1, 0.8, 0.01, "%", "%.2f"],
    ["voice_wtsynth_pitch", "Pitch", 20, 2000, 110, 1, "Hz", "%.2f"],
    ["voice_wtsynth_wt_position", "WT Position", 0, 1, 0, 0.01, "%", "%.2f"],
  ],
};

const FACTORY = "/home/demo/Quaro/Samples";
const BOUNCES = "/home/demo/Quaro/Bounces";

const demoFolders: Record<string, string[]> = {
  [`${FACTORY}/Kicks`]: ["Kick Deep.wav", "Kick Punch.wav", "Kick Sub 808.wav", "Kick Tight.flac"],
  [`${FACTORY}/Snares`]: ["Snare Crack.wav", "Snare Brush.wav", "Snare Rim.aif"],
  [`${FACTORY}/Hats`]: ["Hat Closed.wav", "Hat Open.wav", "Hat Shaker.ogg"],
  [`${FACTORY}/Loops`]: ["Loop Break 120.wav", "Loop Pads 90.mp3"],
  [BOUNCES]: [],
};

/** A repeatable number in 0..1 from a text and an index. */
function hash(text: string, i: number): number {
  let h = 2166136261 ^ i;
  for (let k = 0; k < text.length; k++) h = Math.imul(h ^ text.charCodeAt(k), 16777619);
  return ((h >>> 0) % 10007) / 10007;
}

const fileName = (path: string) => path.split("/").pop() ?? path;
const durationOf = (path: string) => 0.2 + 2.8 * hash(path, 1);

/** A decaying envelope with some grain, scaled to a peak of 1 like the engine's overview. */
function overview(path: string, bars: number): number[] {
  const raw = Array.from({ length: bars }, (_, i) => Math.exp((-4 * i) / bars) * (0.6 + 0.4 * hash(path, i + 7)));
  const peak = Math.max(0, ...raw);
  return raw.map((v) => (peak > 0 ? v / peak : 0));
}

export function installDemoSamples(fake: FakeBridge, tracks: () => DemoTrack[]) {
  const userFolders: { path: string; name: string }[] = [];
  const favourites: { path: string; kind: "file" | "folder" }[] = [];
  const cached = new Set<string>();
  const loaded = new Map<number, string>();
  let lastPreview = "";
  let volume = 0.85;

  const filesOf = (folder: string): string[] => (demoFolders[folder] ?? []).map((n) => `${folder}/${n}`);
  const allFiles = () => Object.keys(demoFolders).flatMap(filesOf);
  const isFav = (path: string, kind: string) => favourites.some((f) => f.path === path && f.kind === kind);
  const fileRow = (path: string, inListing: boolean): Raw => {
    const dot = path.lastIndexOf(".");
    const row: Raw = { path, name: fileName(path), ext: dot >= 0 ? path.slice(dot) : "" };
    if (inListing) Object.assign(row, { isFavourite: isFav(path, "file"), sizeBytes: Math.round(durationOf(path) * 176400) });
    return { ...row, durationMs: Math.round(durationOf(path) * 1000), sampleRate: 44100 };
  };
  const text = (p: unknown, k: string) => {
    const v = (p as Raw | undefined)?.[k];
    return typeof v === "string" ? v : "";
  };
  const index = (p: unknown) => {
    const v = (p as Raw | undefined)?.trackIndex;
    return typeof v === "number" ? Math.trunc(v) : -1;
  };
  const later = (fn: () => void, ms = 30) => setTimeout(fn, ms);

  const browse = (path: string) => {
    if (path === "" || path === "__root__") {
      const subfolders = [
        { path: FACTORY, name: "Quaro Factory", isFavourite: isFav(FACTORY, "folder") },
        { path: BOUNCES, name: "Quaro Bounces", isFavourite: isFav(BOUNCES, "folder") },
        ...userFolders.map((u) => ({ ...u, isFavourite: isFav(u.path, "folder") })),
      ];
      fake.emit("sampleFolderContents", { path: "__root__", subfolders, files: [] });
      return;
    }
    const subfolders = Object.keys(demoFolders)
      .filter((f) => f.startsWith(`${path}/`) && !f.slice(path.length + 1).includes("/"))
      .map((f) => ({ path: f, name: fileName(f), isFavourite: isFav(f, "folder") }));
    fake.emit("sampleFolderScanning", { path, name: fileName(path) });
    fake.emit("sampleFolderContents", { path, subfolders, files: filesOf(path).map((f) => fileRow(f, true)) });
    fake.emit("sampleFolderScanDone", { path });
  };

  const startLoad = (t: number, path: string) => {
    const track = tracks()[t];
    if (track?.isMaster) return "Error: Cannot load sample on master track";
    fake.emit("sampleLoadingStarted", { trackIndex: t, filename: fileName(path) });
    later(() => {
      const voice = tracks()[t]?.processorName ?? "";
      if (voice !== "UserSampler" && voice !== "WavetableSynth") {
        fake.emit("sampleLoadingFailed", { trackIndex: t, error: voice ? "Track does not support samples" : "Invalid track index" });
        return;
      }
      loaded.set(t, path);
      fake.emit("sampleLoaded", { trackIndex: t, filename: fileName(path) });
    });
    return "Loading sample in background...";
  };
  const checkIndex = (t: number) => t >= 0 && t < tracks().length;
  const sampleOf = (t: number) => (tracks()[t]?.processorName === "UserSampler" ? loaded.get(t) : undefined);

  fake
    .handle(Code.LIST_SAMPLE_DIRECTORY, () => (browse(""), "ok"))
    .handle(Code.BROWSE_SAMPLE_FOLDER, (p) => (browse(text(p, "path")), "ok"))
    .handle(Code.SEARCH_SAMPLES, (p) => {
      const query = text(p, "query");
      const q = query.toLowerCase();
      later(() => fake.emit("sampleSearchResults", { query, files: allFiles().filter((f) => q !== "" && fileName(f).toLowerCase().includes(q)).map((f) => fileRow(f, false)) }));
      return "ok";
    })
    .handle(Code.GET_SAMPLE_FAVOURITES, () => (later(() => fake.emit("sampleFavourites", { entries: favourites.slice() }), 0), "ok"))
    .handle(Code.TOGGLE_SAMPLE_FAVOURITE, (p) => {
      const path = text(p, "path"), kind = text(p, "kind") === "file" ? "file" : "folder";
      const at = favourites.findIndex((f) => f.path === path && f.kind === kind);
      if (at >= 0) favourites.splice(at, 1);
      else favourites.push({ path, kind });
      fake.emit("sampleFavouriteToggled", { path, kind, isFavourite: at < 0, ok: true });
      return "ok";
    })
    .handle(Code.ADD_SAMPLE_DIRECTORY, () => {
      const path = `/home/demo/My Samples ${userFolders.length + 1}`;
      userFolders.push({ path, name: fileName(path) });
      demoFolders[path] = ["Found Sound.wav"];
      browse("");
      return "ok";
    })
    .handle(Code.REMOVE_SAMPLE_DIRECTORY, (p) => {
      const at = userFolders.findIndex((u) => u.path === text(p, "path"));
      if (at >= 0) userFolders.splice(at, 1);
      return "ok";
    })
    .handle(Code.REVEAL_SAMPLES_FOLDER, "ok")
    .handle(Code.LOAD_SAMPLE_TO_PREVIEW, (p) => {
      const path = text(p, "filePath");
      if (!path) return "ERROR: No file path provided";
      lastPreview = path;
      if (cached.has(path)) return JSON.stringify({ filename: fileName(path), duration: Number(durationOf(path).toFixed(6)) });
      later(() => {
        if (!allFiles().includes(path)) return fake.emit("samplePreviewFailed", { filePath: path, error: "Could not decode file" });
        cached.add(path);
        fake.emit("samplePreviewReady", { filePath: path, filename: fileName(path), duration: durationOf(path) });
      });
      return JSON.stringify({ filename: fileName(path), duration: 0 });
    })
    .handle(Code.PREVIEW_AUDIO_SAMPLE, () => (lastPreview ? '{"success":true}' : "ERROR: Failed to start preview playback"))
    .handle(Code.STOP_AUDIO_PREVIEW, '{"success":true}')
    .handle(Code.PRELOAD_SAMPLES_BATCH, '{"success":true}')
    .handle(Code.PRELOAD_SAMPLE_IMMEDIATE, '{"success":true}')
    .handle(Code.GET_SAMPLE_PREVIEW_VOLUME, () => ({ volume }))
    .handle(Code.SET_SAMPLE_PREVIEW_VOLUME, (p) => {
      const v = (p as Raw | undefined)?.volume;
      volume = Math.max(0, Math.min(1, typeof v === "number" ? v : 0.85));
      return "Volume set";
    })
    .handle(Code.BROWSE_SAMPLE_TO_PREVIEW, () => JSON.stringify({ path: filesOf(`${FACTORY}/Hats`)[0], filename: "Hat Closed.wav" }, null, 2))
    .handle(Code.LOAD_SAMPLE_FOR_TRACK, (p) => {
      const t = index(p);
      if (!checkIndex(t)) return `Error: Invalid track index ${t}`;
      // The demo's "dialog" always chooses the first kick.
      return startLoad(t, filesOf(`${FACTORY}/Kicks`)[0]);
    })
    .handle(Code.LOAD_SAMPLE_FROM_PATH, (p) => {
      const t = index(p), path = text(p, "filePath");
      if (!checkIndex(t)) return `Error: Invalid track index ${t}`;
      if (!allFiles().includes(path)) {
        // A file from outside the library (dropped from the desktop): announced and reported done by name only.
        if (!path.startsWith("/")) return "Error: Sample file not found";
        if (tracks()[t]?.isMaster) return "Error: Cannot load sample on master track";
        fake.emit("sampleLoadingStarted", { trackIndex: t, filename: fileName(path) });
        later(() => fake.emit("sampleLoaded", { trackIndex: t, filename: fileName(path) }));
        return "Loading sample in background...";
      }
      if (!/\.(wav|aif|aiff|mp3|flac|ogg)$/i.test(path)) return "Error: Unsupported audio file type";
      return startLoad(t, path);
    })
    .handle(Code.GET_SAMPLE_WAVEFORM_DATA, (p) => {
      const t = index(p);
      if (!checkIndex(t)) return "ERROR: Invalid track index";
      const path = sampleOf(t);
      const bars = (p as Raw | undefined)?.barCount;
      const count = typeof bars === "number" ? Math.trunc(bars) : 32;
      return path && count > 0 ? `[${overview(path, count).map((v) => v.toFixed(6)).join(",")}]` : "[]";
    })
    .handle(Code.GET_SAMPLE_FILENAME, (p) => (checkIndex(index(p)) ? fileName(sampleOf(index(p)) ?? "") : "ERROR: Invalid track index"))
    .handle(Code.GET_SAMPLE_DURATION, (p) => {
      const path = sampleOf(index(p));
      return checkIndex(index(p)) ? (path ? durationOf(path) : 0).toFixed(6) : "ERROR: Invalid track index";
    })
    .handle(Code.GET_WAVETABLE_FRAME_DATA, (p) => {
      const t = index(p);
      if (!checkIndex(t)) return "ERROR: Invalid track index";
      if (tracks()[t].processorName !== "WavetableSynth") return "ERROR: Track is not a WavetableSynth";
      const path = loaded.get(t);
      if (!path) return "";
      const numFrames = 8;
      const data: string[] = [];
      for (let f = 0; f < numFrames; f++)
        for (let k = 0; k < 64; k++) {
          const x = (2 * Math.PI * (k * 32 + 16)) / 2048;
          data.push((Math.sin(x) * (1 - f / numFrames) + (Math.sin(3 * x) * f) / numFrames / 2).toFixed(4));
        }
      return `{"numFrames":${numFrames},"pointsPerFrame":64,"filename":"${fileName(path)}","data":[${data.join(",")}]}`;
    })
    .handle(Code.GET_RANDOM_SAMPLES, () => {
      const pool = allFiles().filter((f) => !/\.aiff?$/i.test(f));
      const picks: Raw[] = [];
      while (picks.length < 8 && pool.length > 0) {
        const path = pool.splice(Math.floor(Math.random() * pool.length), 1)[0];
        picks.push({ filename: fileName(path), path, duration: durationOf(path), waveform: overview(path, 70).slice(0, 40) });
      }
      return JSON.stringify(picks, null, 2);
    });
  return {
    /** The file the preview player holds, as the engine's new sampler track takes it. */
    previewPath: () => lastPreview,
    /** The sample of a track made from the preview. */
    setTrackSample: (t: number, path: string) => loaded.set(t, path),
  };
}
