// The events of an offline bounce: its progress and its result.

import { arr, bool, int, isObject, list, num, str } from "./parse";

export interface BounceFile {
  trackIndex: number;
  trackName: string;
  filePath: string;
  fileName: string;
  seamPeakDb: number;
  seamDriftDb: number;
}

export interface BounceFinished {
  success: boolean;
  cancelled: boolean;
  error: string;
  durationSeconds: number;
  outputDir: string;
  files: BounceFile[];
  /** One line per file whose loop point clicks. */
  warnings: string[];
}

export interface BounceEventMap {
  audioBounceProgress: { progress: number };
  audioBounceFinished: BounceFinished;
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export const bounceEventParsers: { [E in keyof BounceEventMap]: (raw: unknown) => BounceEventMap[E] | null } = {
  audioBounceProgress: (v) => (isObject(v) ? { progress: Math.max(0, Math.min(1, num(v.progress))) } : null),
  audioBounceFinished: (v) =>
    isObject(v)
      ? {
          success: bool(v.success),
          cancelled: bool(v.cancelled),
          error: str(v.error),
          durationSeconds: num(v.durationSeconds),
          outputDir: str(v.outputDir),
          files: list(v.files, (f) => {
            if (!isObject(f) || typeof f.filePath !== "string") return null;
            return {
              trackIndex: int(f.trackIndex, -1),
              trackName: str(f.trackName),
              filePath: f.filePath,
              fileName: str(f.fileName) || fileName(f.filePath),
              seamPeakDb: num(f.seamPeakDb, -100),
              seamDriftDb: num(f.seamDriftDb),
            };
          }),
          warnings: arr(v.warnings).filter((w): w is string => typeof w === "string" && w !== ""),
        }
      : null,
};
