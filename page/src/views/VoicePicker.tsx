import { useStore, type VoiceInfo } from "../store";
import { Popover } from "./Popover";

export interface VoicePickerProps {
  anchor: DOMRect;
  title: string;
  /** The voice the track has now, marked in the list. */
  current?: string;
  onPick: (voiceKey: string) => void;
  onClose: () => void;
}

/** The voice catalogue, grouped by each voice's first category. */
export function VoicePicker({ anchor, title, current, onPick, onClose }: VoicePickerProps) {
  const catalogue = useStore((s) => s.catalogue);
  const loaded = useStore((s) => s.catalogueLoaded);
  const groups = new Map<string, VoiceInfo[]>();
  for (const v of catalogue) {
    const g = v.categories[0] ?? "Other";
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g)!.push(v);
  }
  return (
    <Popover anchor={anchor} onClose={onClose} label={title} width={400}>
      <div className="px-2 pt-1 pb-2 text-[11px] font-semibold tracking-wider text-ink-400 uppercase">{title}</div>
      {catalogue.length === 0 && (
        <div className="px-2 pb-2 text-xs text-ink-400">{loaded ? "The voice list is not available." : "Waiting for the voice list…"}</div>
      )}
      <div className="columns-2 gap-1">
      {[...groups].map(([group, voices]) => (
        <div key={group} className="mb-1 break-inside-avoid">
          <div className="px-2 py-0.5 text-[11px] font-semibold text-ink-500 uppercase">{group}</div>
          {voices.map((v) => (
            <button
              key={v.key}
              data-voice={v.key}
              disabled={v.unavailableReason !== undefined}
              title={v.unavailableReason ?? v.description}
              onClick={() => {
                onPick(v.key);
                onClose();
              }}
              className={`flex w-full items-center justify-between rounded px-2 py-1 text-left text-xs ${
                v.unavailableReason !== undefined ? "cursor-not-allowed text-ink-500" : "text-ink-100 hover:bg-panel-700"
              } ${v.key === current ? "bg-panel-700" : ""}`}
            >
              <span className="truncate" title={v.displayName}>{v.displayName}</span>
              {v.key === current && <span className="text-[11px] text-accent">current</span>}
            </button>
          ))}
        </div>
      ))}
      </div>
    </Popover>
  );
}
