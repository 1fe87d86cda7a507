import { GRID_HEADER_HEIGHT, TRACK_ROW_HEIGHT } from "./layout";
import { useStore } from "../store";

export interface StepGridProps {
  className?: string;
}

/** The steps of every track: a header of GRID_HEADER_HEIGHT, then one row of
    TRACK_ROW_HEIGHT per entry of `tracks` in order (the master's row has no cells). */
export function StepGrid({ className = "" }: StepGridProps) {
  const count = useStore((s) => s.tracks.length);
  return (
    <div className={className} style={{ paddingTop: GRID_HEADER_HEIGHT, minHeight: GRID_HEADER_HEIGHT + count * TRACK_ROW_HEIGHT }} />
  );
}
