import { useEffect, useRef, useState } from "react";
import { afterNextPaint, markOnce } from "./marks";
import { useStore, useStoreInstance } from "./store";
import { useFxSlice } from "./store/fx";
import { useAppliedTheme } from "./store/settings";
import { Alert } from "./views/Alert";
import { EffectsView } from "./views/fx/EffectsView";
import { ExportView } from "./views/fx/ExportView";
import { RandomiseView } from "./views/fx/RandomiseView";
import { Keyboard } from "./views/Keyboard";
import { Mixer } from "./views/Mixer";
import { SamplesPanel } from "./views/samples/SamplesPanel";
import { ModulationTab } from "./views/modulation/ModulationTab";
import { ParameterPanel } from "./views/ParameterPanel";
import { StepGrid } from "./views/StepGrid";
import { Toasts } from "./views/Toasts";
import { TopBar } from "./views/TopBar";
import { TrackList } from "./views/TrackList";
import { DiscardPrompt, QuitPrompt, UpdateNotice } from "./views/presets/Notices";
import { PresetsPanel } from "./views/presets/PresetsPanel";
import { SettingsPanel } from "./views/presets/SettingsPanel";

// The lower tabs, one per line.
type Go = (tab: "sound") => void;
const lowerTabs = [
  { id: "sound", label: "Sound", view: (c: string) => <ParameterPanel className={c} /> },
  { id: "mixer", label: "Mixer", view: (c: string) => <Mixer className={`min-h-full ${c}`} /> },
  { id: "modulation", label: "Modulation", view: (c: string, go: Go) => <ModulationTab className={`min-h-full ${c}`} onArm={() => go("sound")} /> },
  { id: "samples", label: "Samples", view: (c: string) => <SamplesPanel className={`h-full ${c}`} /> },
  { id: "effects", label: "Effects", view: (c: string) => <EffectsView className={c} /> },
  { id: "random", label: "Randomise", view: (c: string) => <RandomiseView className={c} /> },
  { id: "export", label: "Export", view: (c: string) => <ExportView className={c} /> },
  { id: "presets", label: "Presets", view: (c: string) => <PresetsPanel className={`h-full ${c}`} /> },
  { id: "settings", label: "Settings", view: (c: string) => <SettingsPanel className={`h-full ${c}`} /> },
] as const;

type LowerTab = (typeof lowerTabs)[number]["id"];

// The lower panel's share of the window's height, which the splitter moves.
const DEFAULT_SHARE = 0.45;
const lowerShare = (share: number) => Math.max(0.22, Math.min(0.78, share));

/** The bar between the tracks and the lower panel: drag it (or use the arrow
    keys) to give the parameters more room or the tracks; a double-click resets. */
function Splitter({ share, onShare }: { share: number; onShare: (share: number) => void }) {
  const drag = useRef<{ id: number; y: number; share: number } | null>(null);
  const height = () => Math.max(1, window.innerHeight);
  const shown = lowerShare(share);
  return (
    <div className="relative z-20 h-0 shrink-0">
      <div
        role="separator"
        aria-orientation="horizontal"
        aria-label="Height of the sound panel"
        aria-valuemin={22}
        aria-valuemax={78}
        aria-valuenow={Math.round(shown * 100)}
        tabIndex={0}
        title="Drag to share the window between the tracks and the sound panel; double-click to reset"
        data-testid="splitter"
        className="group/split absolute inset-x-0 -top-2.5 flex h-5 cursor-ns-resize touch-none items-center outline-none"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          e.currentTarget.setPointerCapture?.(e.pointerId);
          drag.current = { id: e.pointerId, y: e.clientY, share: shown };
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (d === null || d.id !== e.pointerId) return;
          onShare(lowerShare(d.share - (e.clientY - d.y) / height()));
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
        onDoubleClick={() => onShare(DEFAULT_SHARE)}
        onKeyDown={(e) => {
          const by = e.key === "ArrowUp" ? 0.03 : e.key === "ArrowDown" ? -0.03 : 0;
          if (by === 0) return;
          e.preventDefault();
          onShare(lowerShare(shown + by));
        }}
      >
        <div className="h-1 w-full bg-panel-700 group-hover/split:bg-ink-400 group-focus-visible/split:bg-accent" />
      </div>
    </div>
  );
}

/** The instrument: transport on top, the tracks beside their steps in one
    scrolling area, and the selected track's sound or the mixer below. */
export function App() {
  const [tab, setTab] = useState<LowerTab>("sound");
  const [share, setShare] = useState(DEFAULT_SHARE);
  const store = useStoreInstance();
  const ready = useStore((s) => s.ready);
  const panelsShown = useStore((s) => s.panelsShown);
  // The top bar and the tracks paint first; the lower panels, as costly
  // again to render and lay out, mount in the frames after.
  useEffect(() => {
    if (!ready) return;
    markOnce("quaro:committed");
    return afterNextPaint(() => {
      markOnce("quaro:painted");
      store.showPanels();
    });
  }, [ready, store]);
  useEffect(() => {
    if (panelsShown) markOnce("quaro:panels");
  }, [panelsShown]);
  // Created now, so a bounce's events are followed while its dialog is closed.
  useFxSlice();
  useAppliedTheme();
  return (
    <div className="flex h-full min-h-0 flex-col bg-panel-950 text-ink-100 select-none">
      <Keyboard />
      <TopBar />
      <section className="group/space flex min-h-0 flex-1 overflow-auto border-y border-panel-700" aria-label="Tracks and steps" data-testid="track-space">
        <TrackList className="sticky left-0 z-10 w-[288px] shrink-0 bg-panel-900" />
        <StepGrid className="min-w-0 flex-1" />
      </section>
      <Splitter share={share} onShare={setShare} />
      <section className="flex shrink-0 flex-col bg-panel-900" style={{ height: `${lowerShare(share) * 100}%` }} aria-label="Sound and mix" data-testid="lower-panel">
        <div className="flex h-8 shrink-0 items-center gap-1 border-b border-panel-700 px-2" role="tablist">
          {lowerTabs.map(({ id: t, label }) => (
            <button
              key={t}
              role="tab"
              aria-selected={tab === t}
              onClick={() => setTab(t)}
              className={`h-6 rounded px-3 text-xs font-semibold tracking-wide uppercase ${
                tab === t ? "bg-panel-700 text-ink-100" : "text-ink-400 hover:text-ink-200"
              }`}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-auto">
          {panelsShown && lowerTabs.find((t) => t.id === tab)?.view(tab === "sound" ? "h-full" : "", setTab)}
        </div>
      </section>
      <Toasts />
      <Alert />
      <UpdateNotice />
      <QuitPrompt />
      <DiscardPrompt />
    </div>
  );
}
