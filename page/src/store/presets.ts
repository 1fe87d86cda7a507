// Song presets (the list, the current one, the modified mark, save, load,
// import, delete) and each voice type's voice presets.

import { parseJsonReply } from "../bridge/bridge";
import { Code } from "../bridge/codes";
import { arr, int, isObject, str } from "../bridge/parse";
import { Slice, sliceOf } from "./slice";
import type { PageState } from "./state";
import type { Store } from "./store";

export interface PresetEntry {
  name: string;
  filename: string;
  fullPath: string;
  relativePath: string;
  directory: string;
  lastModified: number;
}

export interface PresetsState {
  /** The song presets; null until the first list arrived. */
  songs: PresetEntry[] | null;
  currentPath: string;
  modified: boolean;
  /** Voice presets by voice type, as last listed. */
  voices: Record<string, PresetEntry[]>;
  busy: boolean;
  /** The question before an action that would replace a song with unsaved changes: what the action is. */
  discarding: string | null;
}

export type DiscardAnswer = "save" | "discard" | "cancel";

/** The presets that come with the instrument, in the preset folder's "Factory" folder: never deleted from the page. */
export const isFactoryPreset = (entry: PresetEntry) => entry.directory === "Factory" || entry.directory.startsWith("Factory/");

export function parsePresetList(reply: unknown): PresetEntry[] {
  return arr(parseJsonReply(reply)).flatMap((e) => {
    if (!isObject(e) || str(e.fullPath) === "") return [];
    const filename = str(e.filename);
    return [{
      name: str(e.name, filename.replace(/\.[^.]*$/, "")),
      filename,
      fullPath: str(e.fullPath),
      relativePath: str(e.relativePath),
      directory: str(e.directory),
      lastModified: int(e.lastModified),
    }];
  });
}

/** A reply naming a file by its full path, shown with the file name only. */
export const shortened = (reply: string) => reply.replace(/(?:[A-Za-z]:)?[/\\][^:]*[/\\]([^/\\]+)$/, "$1");

/** What a song edit changes; the modified mark is asked for again when one of these moves. */
const songOf = (s: PageState) => [s.tracks, s.patterns, s.transport.tempo, s.macros, s.lfos, s.masterVolume] as const;
const MODIFIED_DELAY_MS = 250;

export class PresetsSlice extends Slice<PresetsState> {
  private watching: (() => void) | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(store: Store) {
    super(store, { songs: null, currentPath: "", modified: false, voices: {}, busy: false, discarding: null });
  }

  /** Reads the list and the current preset, then follows song edits for the modified mark. */
  async start(): Promise<void> {
    if (!this.watching) {
      let last = songOf(this.store.getState());
      this.watching = this.store.subscribe(() => {
        const now = songOf(this.store.getState());
        if (now.every((v, i) => v === last[i])) return;
        last = now;
        if (this.timer !== null) clearTimeout(this.timer);
        this.timer = setTimeout(() => {
          this.timer = null;
          void this.readModified();
        }, MODIFIED_DELAY_MS);
      });
    }
    await this.refresh();
  }

  stop(): void {
    this.watching?.();
    this.watching = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  async refresh(): Promise<void> {
    const list = await this.store.send(Code.LIST_PRESETS);
    if (list.ok) this.set({ songs: parsePresetList(list.reply) });
    const path = await this.store.send(Code.GET_CURRENT_PRESET_PATH);
    if (path.ok) this.set({ currentPath: str(path.reply) });
    await this.readModified();
  }

  async readModified(): Promise<void> {
    const r = await this.store.send(Code.IS_PRESET_MODIFIED, undefined, { quiet: true });
    if (r.ok) this.set({ modified: r.reply === "true" || r.reply === true });
  }

  private answerDiscard: ((answer: DiscardAnswer) => void) | null = null;
  /** The song came from a file the page read itself: the engine holds no path of it. */
  private imported = false;

  /** Before replacing the song: true when nothing would be lost, or the user
      chose to save it first (and did) or to let it go. Nothing is lost only
      when the engine reads the song as unchanged since its last save or load
      (every edit marks it, from the page, the host or undo) and it is that
      file (the engine's path, or the page's own import) or the default song
      with the master alone. A song restored by the host without a path holds
      work no file keeps, so it is asked about. Without an answer from the
      engine the song counts as changed. */
  async confirmDiscard(what: string): Promise<boolean> {
    const [path, changed] = await Promise.all([
      this.store.send(Code.GET_CURRENT_PRESET_PATH, undefined, { quiet: true }),
      this.store.send(Code.IS_PRESET_MODIFIED, undefined, { quiet: true }),
    ]);
    const modified = !changed.ok || changed.reply === "true" || changed.reply === true;
    const currentPath = path.ok ? str(path.reply) : "";
    this.set({ modified, ...(path.ok ? { currentPath } : {}) });
    const defaultSong = this.store.getState().tracks.every((t) => t.isMaster);
    if (!modified && (currentPath !== "" || this.imported || defaultSong)) return true;
    this.answerDiscard?.("cancel");
    const answer = await new Promise<DiscardAnswer>((resolve) => {
      this.answerDiscard = resolve;
      this.set({ discarding: what });
    });
    this.answerDiscard = null;
    this.set({ discarding: null });
    if (answer === "cancel") return false;
    return answer === "discard" || (await this.save());
  }

  /** The user's answer to the question of confirmDiscard. */
  resolveDiscard(answer: DiscardAnswer): void {
    this.answerDiscard?.(answer);
  }

  /** Saves the song through the system's save dialog, which opens at the current preset. */
  save(): Promise<boolean> {
    return this.run(Code.SAVE_STATE, undefined, (r) => r !== "Save cancelled");
  }

  /** Opens a song or voice preset through the system's open dialog. */
  async open(): Promise<boolean> {
    if (!(await this.confirmDiscard("open a song"))) return false;
    return this.replaceSong(false, Code.LOAD_STATE, undefined, (r) => r !== "Load cancelled");
  }

  /** A new empty song: no tracks but the master, no current preset. */
  async newSong(): Promise<boolean> {
    if (!(await this.confirmDiscard("start a new song"))) return false;
    return this.replaceSong(false, Code.NEW_STATE, undefined, () => true, "New song");
  }

  async load(entry: PresetEntry): Promise<boolean> {
    if (!(await this.confirmDiscard(`load ${entry.name}`))) return false;
    return this.replaceSong(false, Code.LOAD_PRESET_DIRECT, { filePath: entry.fullPath });
  }

  /** Loads a preset file's text that the page read itself (a dropped or picked file). */
  async importData(fileName: string, xmlContent: string): Promise<boolean> {
    const name = fileName.replace(/\.quaro$/i, "") || "Imported Preset";
    if (!(await this.confirmDiscard(`import ${name}`))) return false;
    return this.replaceSong(true, Code.LOAD_PRESET_FROM_DATA, { xmlContent, fileName: name });
  }

  /** A song action; once it replaced the song, whether the new one is the
      page's import is known at once, before the list is read again. */
  private async replaceSong(imported: boolean, code: number, payload?: unknown, done: (reply: unknown) => boolean = () => true, told?: string): Promise<boolean> {
    const ok = await this.act(code, payload, done, told);
    if (ok) this.imported = imported;
    await this.refresh();
    return ok;
  }

  delete(entry: PresetEntry): Promise<boolean> {
    if (isFactoryPreset(entry)) return Promise.resolve(false);
    return this.run(Code.DELETE_PRESET, { filePath: entry.fullPath });
  }

  async listVoicePresets(voiceType: string): Promise<PresetEntry[]> {
    const r = await this.store.send(Code.LIST_VOICE_PRESETS, { voiceType });
    const list = r.ok ? parsePresetList(r.reply) : [];
    if (r.ok) this.set({ voices: { ...this.getState().voices, [voiceType]: list } });
    return list;
  }

  async saveVoicePreset(trackIndex: number, voiceType: string, filename: string): Promise<boolean> {
    const ok = await this.act(Code.SAVE_VOICE_PRESET, { trackIndex, filename, voiceType });
    await this.listVoicePresets(voiceType);
    return ok;
  }

  loadVoicePreset(trackIndex: number, entry: PresetEntry): Promise<boolean> {
    return this.act(Code.LOAD_VOICE_PRESET, { filePath: entry.fullPath, trackIndex });
  }

  /** A song action: its answer is shown (or `told` instead), then the list and the mark are read again. */
  private async run(code: number, payload?: unknown, done: (reply: unknown) => boolean = () => true, told?: string): Promise<boolean> {
    const ok = await this.act(code, payload, done, told);
    await this.refresh();
    return ok;
  }

  private async act(code: number, payload?: unknown, done: (reply: unknown) => boolean = () => true, told?: string): Promise<boolean> {
    this.set({ busy: true });
    const r = await this.store.send(code, payload);
    this.set({ busy: false });
    if (!r.ok || !done(r.reply)) return false;
    const text = told ?? (typeof r.reply === "string" ? shortened(r.reply) : "");
    if (text !== "") this.store.toast(text, "info");
    return true;
  }
}

export const presetsOf = sliceOf((store) => new PresetsSlice(store));
