// The sample browser's and the preview player's events, parsed defensively.

import { arr, bool, int, isObject, list, num, str } from "./parse";

export interface SampleFile {
  path: string;
  name: string;
  ext: string;
  durationMs: number;
  sampleRate: number;
  /** Only folder listings carry the favourite flag and the size. */
  isFavourite: boolean;
  sizeBytes: number;
}

export interface SampleFolder {
  path: string;
  name: string;
  isFavourite: boolean;
}

export interface SampleFavourite {
  path: string;
  kind: "file" | "folder";
}

/** What the engine's sample database is like, carried by root listings: "" while all is well. */
export type SampleIndexState = "" | "rebuilt" | "unavailable";

const indexState = (v: unknown): SampleIndexState => (v === "rebuilt" || v === "unavailable" ? v : "");

export interface SampleEventMap {
  sampleFolderScanning: { path: string; name: string };
  sampleFolderContents: { path: string; subfolders: SampleFolder[]; files: SampleFile[]; index: SampleIndexState };
  sampleFolderScanDone: { path: string; error: string };
  sampleSearchResults: { query: string; files: SampleFile[] };
  sampleFavouriteToggled: SampleFavourite & { isFavourite: boolean; ok: boolean };
  sampleFavourites: { entries: SampleFavourite[] };
  samplePreviewReady: { filePath: string; filename: string; duration: number };
  samplePreviewFailed: { filePath: string; error: string };
}

const kind = (v: unknown): "file" | "folder" => (v === "file" ? "file" : "folder");

function parseFile(v: unknown): SampleFile | null {
  if (!isObject(v) || typeof v.path !== "string" || v.path === "") return null;
  return {
    path: v.path,
    name: str(v.name, v.path.split("/").pop() ?? v.path),
    ext: str(v.ext),
    durationMs: Math.max(0, int(v.durationMs)),
    sampleRate: Math.max(0, int(v.sampleRate)),
    isFavourite: bool(v.isFavourite),
    sizeBytes: Math.max(0, int(v.sizeBytes)),
  };
}

function parseFolder(v: unknown): SampleFolder | null {
  if (!isObject(v) || typeof v.path !== "string" || v.path === "") return null;
  return { path: v.path, name: str(v.name, v.path), isFavourite: bool(v.isFavourite) };
}


export const sampleEventParsers: { [E in keyof SampleEventMap]: (raw: unknown) => SampleEventMap[E] | null } = {
  sampleFolderScanning: (v) => (isObject(v) && typeof v.path === "string" ? { path: v.path, name: str(v.name) } : null),
  sampleFolderContents: (v) =>
    isObject(v) && typeof v.path === "string"
      ? { path: v.path, subfolders: list(v.subfolders, parseFolder), files: list(v.files, parseFile), index: indexState(v.index) }
      : null,
  sampleFolderScanDone: (v) => (isObject(v) && typeof v.path === "string" ? { path: v.path, error: str(v.error) } : null),
  sampleSearchResults: (v) => (isObject(v) ? { query: str(v.query), files: list(v.files, parseFile) } : null),
  sampleFavouriteToggled: (v) =>
    isObject(v) && typeof v.path === "string"
      ? { path: v.path, kind: kind(v.kind), isFavourite: bool(v.isFavourite), ok: bool(v.ok) }
      : null,
  sampleFavourites: (v) =>
    isObject(v)
      ? { entries: list(v.entries, (e) => (isObject(e) && typeof e.path === "string" ? { path: e.path, kind: kind(e.kind) } : null)) }
      : null,
  samplePreviewReady: (v) =>
    isObject(v) ? { filePath: str(v.filePath), filename: str(v.filename), duration: Math.max(0, num(v.duration)) } : null,
  samplePreviewFailed: (v) => (isObject(v) ? { filePath: str(v.filePath), error: str(v.error) } : null),
};

/** A number list from a reply (waveform values), each clamped to 0..1. */
export function unitValues(v: unknown): number[] {
  return arr(v).map((e) => Math.min(1, Math.max(0, num(e))));
}
