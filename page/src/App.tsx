import { useState } from "react";
import { Alert } from "./views/Alert";
import { Keyboard } from "./views/Keyboard";
import { Mixer } from "./views/Mixer";
import { ModulationTab } from "./views/modulation/ModulationTab";
import { ParameterPanel } from "./views/ParameterPanel";
import { StepGrid } from "./views/StepGrid";
import { Toasts } from "./views/Toasts";
import { TopBar } from "./views/TopBar";
import { TrackList } from "./views/TrackList";

type LowerTab = "sound" | "mixer" | "modulation";

/** The instrument: transport on top, the tracks beside their steps in one
    scrolling area, and the selected track's sound or the mixer below. */
export function App() {
  const [tab, setTab] = useState<LowerTab>("sound");
  return (
    <div className="flex h-full min-h-0 flex-col bg-panel-950 text-ink-100 select-none">
      <Keyboard />
      <TopBar />
      <section className="flex min-h-0 flex-1 overflow-auto border-y border-panel-700" aria-label="Tracks and steps">
        <TrackList className="sticky left-0 z-10 w-[248px] shrink-0 bg-panel-900" />
        <StepGrid className="min-w-0 flex-1" />
      </section>
      <section className="flex h-[min(272px,42vh)] min-h-[196px] shrink-0 flex-col bg-panel-900" aria-label="Sound and mix">
        <div className="flex h-8 shrink-0 items-center gap-1 border-b border-panel-700 px-2" role="tablist">
          {(
            [
              ["sound", "Sound"],
              ["mixer", "Mixer"],
              ["modulation", "Modulation"],
            ] as const
          ).map(([t, label]) => (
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
          {tab === "sound" && <ParameterPanel className="h-full" />}
          {tab === "mixer" && <Mixer className="min-h-full" />}
          {tab === "modulation" && <ModulationTab className="min-h-full" onArm={() => setTab("sound")} />}
        </div>
      </section>
      <Toasts />
      <Alert />
    </div>
  );
}
