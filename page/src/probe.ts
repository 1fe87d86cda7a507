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
  /** Sends an action through the page's bridge, as a view would; resolves with the reply. */
  send(code: number, payload?: unknown): Promise<{ ok: boolean; reply: unknown }>;
  /** The store's own actions, for steps of a session that have no single click. */
  act: Readonly<{
    addTrack(voiceKey: string): Promise<boolean>;
    setTempo(bpm: number): Promise<boolean>;
    selectPattern(index: number): Promise<boolean>;
    setTrackParameter(trackIndex: number, paramId: string, value: number): Promise<boolean>;
    undo(): Promise<boolean>;
    redo(): Promise<boolean>;
  }>;
  tempo(): number;
  /** The eight macro values, 0..1. */
  macros(): number[];
  pattern(): number;
  /** The voice keys a track can be made of. */
  voices(): string[];
  trackId(trackIndex: number): string | null;
  /** A track parameter's value as the page shows it, or null when the track has no such parameter. */
  parameter(trackIndex: number, paramId: string): number | null;
  /** The page's error messages shown to the user, oldest first. */
  toasts(): string[];
}

export function makeProbe(store: Store, bridge: Bridge): QuaroPageProbe {
  const probe = {
    tracks: () => store.getState().tracks.map((t) => ({ name: t.name, type: t.processorName, muted: t.mixer.mute })),
    steps: (trackIndex: number) => store.getState().tracks[trackIndex]?.steps.slice() ?? [],
    playing: () => store.getState().transport.isPlaying,
    calls: () => bridge.callCount(),
    send: async (code: number, payload?: unknown) => {
      const r = await store.send(code, payload);
      return { ok: r.ok, reply: r.reply };
    },
    act: Object.freeze({
      addTrack: async (voiceKey: string) => (await store.addTrack(voiceKey)).ok,
      setTempo: async (bpm: number) => (await store.setTempo(bpm)).ok,
      selectPattern: async (index: number) => (await store.selectPattern(index)).ok,
      setTrackParameter: async (trackIndex: number, paramId: string, value: number) => (await store.setTrackParameter(trackIndex, paramId, value)).ok,
      undo: async () => (await store.undo()).ok,
      redo: async () => (await store.redo()).ok,
    }),
    tempo: () => store.getState().transport.tempo,
    macros: () => store.getState().macros.values.slice(),
    pattern: () => store.getState().transport.currentPatternIndex,
    voices: () => store.getState().catalogue.map((v) => v.key),
    trackId: (trackIndex: number) => store.getState().tracks[trackIndex]?.trackId ?? null,
    parameter: (trackIndex: number, paramId: string) =>
      store.getState().tracks[trackIndex]?.parameters.find((p) => p.id === paramId)?.value ?? null,
    toasts: () => store.getState().toasts.map((t) => t.message),
  };
  // Ready once everything shows: the first state, the panels that follow its first paint, and the voice catalogue.
  Object.defineProperty(probe, "ready", {
    get: () => {
      const s = store.getState();
      return s.ready && s.panelsShown && s.catalogueLoaded;
    },
    enumerable: true,
  });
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
