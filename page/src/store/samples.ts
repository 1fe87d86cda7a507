// The sample browser and the track sample views: folders, search, favourites,
// the preview player, random picks, and each track's sample or wavetable.
// Lives beside the main store and reaches the engine through its send().

import { useContext, useSyncExternalStore } from "react";
import { parseJsonReply } from "../bridge/bridge";
import { Code } from "../bridge/codes";
import { arr, int, isObject, num, str } from "../bridge/parse";
import { unitValues, type SampleFavourite, type SampleFile, type SampleFolder, type SampleIndexState } from "../bridge/sampleEvents";
import { StoreContext } from "./hooks";
import type { Store } from "./store";
import { Slice } from "./slice";
import { MAX_TRACKS } from "./state";

/** The browser's virtual root: the factory folder, the bounce folder and the user's folders. */
export const ROOT_FOLDER = "__root__";
const FACTORY_ROOT_NAMES = new Set(["Quaro Factory", "Quaro Bounces"]);
/** How long typing rests before the search goes out. */
export const SEARCH_DELAY_MS = 180;
export const OVERVIEW_BARS = 96;

export interface RandomPick {
  path: string;
  filename: string;
  duration: number | null;
  waveform: number[];
}

export interface PreviewState {
  path: string;
  filename: string;
  duration: number;
  status: "loading" | "playing" | "failed";
}

export interface TrackSample {
  filename: string;
  duration: number;
  waveform: number[];
}

export interface Wavetable {
  numFrames: number;
  pointsPerFrame: number;
  filename: string;
  /** numFrames rows of pointsPerFrame values. */
  frames: number[][];
}

export interface SampleState {
  folder: { path: string; name: string; subfolders: SampleFolder[]; files: SampleFile[] };
  /** The folders walked into from the root, for the way back. */
  trail: { path: string; name: string }[];
  scanning: boolean;
  /** The engine's sample database, as the last root listing told it. */
  index: SampleIndexState;
  query: string;
  /** Null while no search is shown. */
  results: SampleFile[] | null;
  favourites: SampleFavourite[];
  showFavourites: boolean;
  preview: PreviewState | null;
  volume: number;
  random: RandomPick[];
  /** Per track index: the loaded sample, or a load in progress. */
  trackSamples: Record<number, TrackSample>;
  loading: Record<number, string>;
  wavetables: Record<number, Wavetable | null>;
}

export const initialSampleState: SampleState = {
  folder: { path: ROOT_FOLDER, name: "Samples", subfolders: [], files: [] },
  trail: [],
  scanning: false,
  index: "",
  query: "",
  results: null,
  favourites: [],
  showFavourites: false,
  preview: null,
  volume: 0.85,
  random: [],
  trackSamples: {},
  loading: {},
  wavetables: {},
};

/** The frame-preview text of a wavetable voice, or null when it holds no import. */
export function parseWavetable(reply: unknown): Wavetable | null {
  const v = parseJsonReply(reply);
  if (!isObject(v)) return null;
  const numFrames = Math.max(0, int(v.numFrames));
  const pointsPerFrame = Math.max(1, int(v.pointsPerFrame, 64));
  const data = arr(v.data).map((e) => Math.max(-1, Math.min(1, num(e))));
  const frames: number[][] = [];
  for (let f = 0; f < numFrames && (f + 1) * pointsPerFrame <= data.length; f++) frames.push(data.slice(f * pointsPerFrame, (f + 1) * pointsPerFrame));
  if (frames.length === 0) return null;
  return { numFrames: frames.length, pointsPerFrame, filename: str(v.filename), frames };
}

export function parseRandomPicks(reply: unknown): RandomPick[] {
  return arr(parseJsonReply(reply)).flatMap((e) => {
    if (!isObject(e) || typeof e.path !== "string" || e.path === "") return [];
    return [{ path: e.path, filename: str(e.filename, e.path.split("/").pop() ?? ""), duration: typeof e.duration === "number" ? Math.max(0, e.duration) : null, waveform: unitValues(e.waveform) }];
  });
}

/** The line the browser shows about the database, or "" for none. */
export function indexNotice(index: SampleIndexState): string {
  if (index === "rebuilt") return "The sample index was unreadable and is being rebuilt.";
  if (index === "unavailable") return "Sample index unavailable: folders are read from disk.";
  return "";
}

export const isUserFolder = (state: SampleState, folder: SampleFolder) => state.folder.path === ROOT_FOLDER && !FACTORY_ROOT_NAMES.has(folder.name);

export class SampleLibrary extends Slice<SampleState> {
  private readonly unsubscribe: (() => void)[] = [];
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  /** The folder asked for last: listings of other folders are not shown. */
  private wanted = ROOT_FOLDER;

  constructor(store: Store) {
    super(store, initialSampleState);
    const b = store.bridge;
    this.unsubscribe.push(
      b.on("sampleFolderScanning", (e) => {
        if (e.path === this.wanted) this.set({ scanning: true });
      }),
      b.on("sampleFolderContents", (e) => {
        const path = e.path === "" ? ROOT_FOLDER : e.path;
        if (path === ROOT_FOLDER) this.set({ index: e.index });
        if (path !== this.wanted) return;
        const name = path === ROOT_FOLDER ? "Samples" : (this.state.trail.at(-1)?.name ?? path.split("/").pop() ?? path);
        this.set({ folder: { path, name, subfolders: e.subfolders, files: e.files } });
      }),
      b.on("sampleFolderScanDone", (e) => {
        if (e.path !== this.wanted) return;
        this.set({ scanning: false });
        if (e.error) store.toast(`Folder not scanned: ${e.error}`);
      }),
      b.on("sampleSearchResults", (e) => {
        // Results of a query typed over since are dropped.
        if (e.query === this.state.query.trim() && e.query !== "") this.set({ results: e.files });
      }),
      b.on("sampleFavourites", (e) => this.set({ favourites: e.entries })),
      b.on("sampleFavouriteToggled", (e) => {
        if (!e.ok) {
          store.toast(`Favourite not saved: ${e.path.split("/").pop() ?? e.path}`);
          return;
        }
        const others = this.state.favourites.filter((f) => !(f.path === e.path && f.kind === e.kind));
        this.set({ favourites: e.isFavourite ? [...others, { path: e.path, kind: e.kind }] : others });
      }),
      b.on("samplePreviewReady", (e) => {
        const p = this.state.preview;
        if (p && p.path === e.filePath) this.set({ preview: { ...p, filename: e.filename || p.filename, duration: e.duration, status: "playing" } });
      }),
      b.on("samplePreviewFailed", (e) => {
        const p = this.state.preview;
        if (!p || p.path !== e.filePath) return;
        this.set({ preview: { ...p, status: "failed" } });
        store.toast(`Preview failed: ${e.error || p.filename}`);
      }),
      b.on("sampleLoadingStarted", (e) => this.set({ loading: { ...this.state.loading, [e.trackIndex]: e.filename } })),
      b.on("sampleLoaded", (e) => {
        this.clearLoading(e.trackIndex);
        void this.refreshTrack(e.trackIndex, this.store.getState().tracks[e.trackIndex]?.processorName ?? "");
      }),
      b.on("sampleLoadingFailed", (e) => this.clearLoading(e.trackIndex)),
    );
  }

  dispose(): void {
    for (const u of this.unsubscribe) u();
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
  }

  private clearLoading(track: number): void {
    if (!(track in this.state.loading)) return;
    const loading = { ...this.state.loading };
    delete loading[track];
    this.set({ loading });
  }

  private started = false;

  /** The first listing, the favourites and the preview volume; once per page. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    const [, , volume] = await Promise.all([
      this.openFolder(ROOT_FOLDER),
      this.store.send(Code.GET_SAMPLE_FAVOURITES),
      this.store.send(Code.GET_SAMPLE_PREVIEW_VOLUME),
    ]);
    const v = parseJsonReply(volume.reply);
    if (volume.ok && isObject(v) && typeof v.volume === "number") this.set({ volume: Math.max(0, Math.min(1, v.volume)) });
  }

  // -- folders -------------------------------------------------------------

  async openFolder(path: string, name = ""): Promise<void> {
    this.wanted = path;
    let trail = this.state.trail;
    if (path === ROOT_FOLDER) trail = [];
    else {
      const at = trail.findIndex((t) => t.path === path);
      trail = at >= 0 ? trail.slice(0, at + 1) : [...trail, { path, name: name || (path.split("/").pop() ?? path) }];
    }
    this.set({ trail, scanning: false, showFavourites: false });
    if (path === ROOT_FOLDER) await this.store.send(Code.LIST_SAMPLE_DIRECTORY);
    else await this.store.send(Code.BROWSE_SAMPLE_FOLDER, { path });
  }

  goUp(): Promise<void> {
    const trail = this.state.trail;
    const parent = trail.at(-2);
    return parent ? this.openFolder(parent.path, parent.name) : this.openFolder(ROOT_FOLDER);
  }

  /** Asks for a folder to add; the dialog may stay open as long as the user likes. */
  async addUserFolder(): Promise<void> {
    await this.store.send(Code.ADD_SAMPLE_DIRECTORY);
  }

  async removeUserFolder(path: string): Promise<void> {
    const r = await this.store.send(Code.REMOVE_SAMPLE_DIRECTORY, { path });
    if (r.ok && this.wanted === ROOT_FOLDER) await this.store.send(Code.LIST_SAMPLE_DIRECTORY);
  }

  reveal(path: string): Promise<unknown> {
    return this.store.send(Code.REVEAL_SAMPLES_FOLDER, path === ROOT_FOLDER ? {} : { path });
  }

  // -- search --------------------------------------------------------------

  /** Searches as the user types: the query goes out once typing rests. */
  setQuery(query: string): void {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
    const q = query.trim();
    this.set({ query, results: q === "" ? null : this.state.results });
    if (q === "") return;
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      void this.store.send(Code.SEARCH_SAMPLES, { query: q });
    }, SEARCH_DELAY_MS);
  }

  // -- favourites ----------------------------------------------------------

  isFavourite(path: string, kind: "file" | "folder"): boolean {
    return this.state.favourites.some((f) => f.path === path && f.kind === kind);
  }

  toggleFavourite(path: string, kind: "file" | "folder"): Promise<unknown> {
    return this.store.send(Code.TOGGLE_SAMPLE_FAVOURITE, { path, kind });
  }

  setShowFavourites(show: boolean): void {
    this.set({ showFavourites: show });
  }

  // -- preview -------------------------------------------------------------

  async preview(path: string): Promise<void> {
    const filename = path.split("/").pop() ?? path;
    this.set({ preview: { path, filename, duration: 0, status: "loading" } });
    const r = await this.store.send(Code.LOAD_SAMPLE_TO_PREVIEW, { filePath: path, autoPlay: true });
    this.preloadNeighbours(path);
    const current = this.state.preview;
    if (!current || current.path !== path) return;
    if (!r.ok) {
      this.set({ preview: { ...current, status: "failed" } });
      return;
    }
    const v = parseJsonReply(r.reply);
    // A cached sample plays at once and reports its length; otherwise its decoding reports through an event.
    const duration = isObject(v) ? num(v.duration) : 0;
    if (duration > 0 && current.status === "loading")
      this.set({ preview: { ...current, filename: isObject(v) ? str(v.filename, filename) : filename, duration, status: "playing" } });
  }

  /** Decodes the files beside a previewed one in its listing, so moving to them plays at once. */
  private preloadNeighbours(path: string): void {
    const files = (this.state.results ?? this.state.folder.files).map((f) => f.path);
    const at = files.indexOf(path);
    if (at < 0) return;
    const near = [files[at + 1], files[at - 1], files[at + 2], files[at - 2]].filter((f): f is string => f !== undefined);
    if (near.length > 0) void this.store.send(Code.PRELOAD_SAMPLES_BATCH, near, { quiet: true });
  }

  /** A new sampler track playing a file: the file goes to the preview player, which the engine's new track takes it from. */
  async createSampler(path: string): Promise<boolean> {
    if (this.store.getState().tracks.length >= MAX_TRACKS) {
      this.store.toast("All tracks are in use");
      return false;
    }
    const loaded = await this.store.send(Code.LOAD_SAMPLE_TO_PREVIEW, { filePath: path, autoPlay: false });
    if (!loaded.ok) return false;
    const r = await this.store.send(Code.CREATE_SAMPLER_WITH_PREVIEW);
    if (r.ok) this.store.toast(`New sampler track with ${path.split("/").pop() ?? path}`, "info");
    return r.ok;
  }

  /** Plays the previewed file again from its start. */
  async playPreviewAgain(): Promise<void> {
    await this.store.send(Code.PREVIEW_AUDIO_SAMPLE);
  }

  async stopPreview(): Promise<void> {
    await this.store.send(Code.STOP_AUDIO_PREVIEW);
    this.set({ preview: null });
  }

  async setVolume(volume: number): Promise<void> {
    const v = Math.max(0, Math.min(1, volume));
    this.set({ volume: v });
    await this.store.send(Code.SET_SAMPLE_PREVIEW_VOLUME, { volume: v });
  }

  /** Lets the user pick any file to preview; the dialog has no time limit. */
  async browseToPreview(): Promise<void> {
    const r = await this.store.send(Code.BROWSE_SAMPLE_TO_PREVIEW);
    const v = parseJsonReply(r.reply);
    if (r.ok && isObject(v) && typeof v.path === "string" && v.path !== "") await this.preview(v.path);
  }

  // -- random picks --------------------------------------------------------

  async pickRandom(): Promise<void> {
    const r = await this.store.send(Code.GET_RANDOM_SAMPLES);
    if (!r.ok) return;
    const random = parseRandomPicks(r.reply);
    this.set({ random });
    if (random.length === 0) this.store.toast("No samples in the Samples folder", "info");
  }

  // -- loading into tracks --------------------------------------------------

  async loadIntoTrack(track: number, path: string): Promise<boolean> {
    const t = this.store.getState().tracks[track];
    if (!t || t.isMaster) {
      this.store.toast("Cannot load sample on master track");
      return false;
    }
    return (await this.store.send(Code.LOAD_SAMPLE_FROM_PATH, { trackIndex: track, filePath: path })).ok;
  }

  /** Opens the file dialog for a track; answered when the user has chosen or cancelled. */
  async loadFromDialog(track: number): Promise<void> {
    await this.store.send(Code.LOAD_SAMPLE_FOR_TRACK, { trackIndex: track });
  }

  /** Reads what a track holds: its sample's overview, name and length, or its wavetable frames. */
  async refreshTrack(track: number, processorName: string): Promise<void> {
    if (processorName === "WavetableSynth") {
      const r = await this.store.send(Code.GET_WAVETABLE_FRAME_DATA, { trackIndex: track }, { quiet: true });
      this.set({ wavetables: { ...this.state.wavetables, [track]: r.ok ? parseWavetable(r.reply) : null } });
      return;
    }
    const [wave, name, length] = await Promise.all([
      this.store.send(Code.GET_SAMPLE_WAVEFORM_DATA, { trackIndex: track, barCount: OVERVIEW_BARS }, { quiet: true }),
      this.store.send(Code.GET_SAMPLE_FILENAME, { trackIndex: track }, { quiet: true }),
      this.store.send(Code.GET_SAMPLE_DURATION, { trackIndex: track }, { quiet: true }),
    ]);
    const waveform = wave.ok ? unitValues(parseJsonReply(wave.reply)) : [];
    const filename = name.ok && typeof name.reply === "string" ? name.reply : "";
    const duration = length.ok ? Math.max(0, Number.parseFloat(String(length.reply)) || 0) : 0;
    this.set({ trackSamples: { ...this.state.trackSamples, [track]: { filename, duration, waveform } } });
  }
}

const libraries = new WeakMap<Store, SampleLibrary>();

/** The one sample library of a store, made on first use. */
export function sampleLibraryOf(store: Store): SampleLibrary {
  let lib = libraries.get(store);
  if (!lib) {
    lib = new SampleLibrary(store);
    libraries.set(store, lib);
  }
  return lib;
}

export function useSampleLibrary(): SampleLibrary {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useSampleLibrary outside StoreContext");
  return sampleLibraryOf(store);
}

export function useSamples<T>(select: (s: SampleState) => T): T {
  const lib = useSampleLibrary();
  return useSyncExternalStore(lib.subscribe, () => select(lib.getState()));
}
