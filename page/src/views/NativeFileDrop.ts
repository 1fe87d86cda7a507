// Files dragged in from another application arrive as "nativeFileDrag"
// events, not DOM drag events: the row under the pointer is found from the
// event's position, lit while the drag hovers it, and given the file on drop.

import { useEffect, useState } from "react";
import { Code } from "../bridge/codes";
import type { NativeFileDragEvent } from "../bridge/events";
import type { Store } from "../store";

const audioExtensions = [".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg"];

export function isAudioFilePath(path: string): boolean {
  const lower = path.toLowerCase();
  return audioExtensions.some((e) => lower.endsWith(e));
}

/** The drum track whose row (or step-grid row) lies under a point of the page, or null. */
export function trackAtPoint(store: Store, x: number, y: number): number | null {
  const hit = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-track-index]");
  const index = hit ? Number(hit.dataset.trackIndex) : NaN;
  const track = Number.isInteger(index) ? store.getState().tracks[index] : undefined;
  return track && !track.isMaster ? index : null;
}

/** Handles one phase; returns the row to light up afterwards. */
export function handleNativeFileDrag(store: Store, e: NativeFileDragEvent): number | null {
  if (e.phase === "leave") return null;
  const audio = e.files.find(isAudioFilePath);
  // A drag relayed from the host window learns its files only on drop.
  const mayLoad = audio !== undefined || (e.phase !== "drop" && e.files.length === 0);
  const track = mayLoad ? trackAtPoint(store, e.x, e.y) : null;
  if (e.phase === "drop") {
    if (audio === undefined) store.toast("Only audio files can be dropped onto a track");
    else if (track === null) store.toast("Drop the file onto a track to load it");
    else void store.send(Code.LOAD_SAMPLE_FROM_PATH, { trackIndex: track, filePath: audio });
    return null;
  }
  return track;
}

/** The track row an outside file drag is over, or null; loads the file on drop. */
export function useNativeFileDrop(store: Store): number | null {
  const [target, setTarget] = useState<number | null>(null);
  useEffect(() => store.bridge.on("nativeFileDrag", (e) => setTarget(handleNativeFileDrag(store, e))), [store]);
  return target;
}
