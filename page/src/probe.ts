// A read-only view of the page's state for the tests of the real plug-in,
// which evaluate scripts in the web view.

import type { Bridge } from "./bridge/bridge";
import type { Store } from "./store";

export interface QuaroPageProbe {
  readonly ready: boolean;
  tracks(): { name: string; type: string; muted: boolean }[];
  steps(trackIndex: number): boolean[];
  playing(): boolean;
  calls(): number;
}

export function makeProbe(store: Store, bridge: Bridge): QuaroPageProbe {
  const probe = {
    tracks: () => store.getState().tracks.map((t) => ({ name: t.name, type: t.processorName, muted: t.mixer.mute })),
    steps: (trackIndex: number) => store.getState().tracks[trackIndex]?.steps.slice() ?? [],
    playing: () => store.getState().transport.isPlaying,
    calls: () => bridge.callCount(),
  };
  Object.defineProperty(probe, "ready", { get: () => store.getState().ready, enumerable: true });
  return Object.freeze(probe) as QuaroPageProbe;
}

declare global {
  interface Window {
    quaroPage?: QuaroPageProbe;
  }
}

export function installProbe(store: Store, bridge: Bridge): void {
  Object.defineProperty(window, "quaroPage", { value: makeProbe(store, bridge), writable: false, configurable: false, enumerable: true });
}
