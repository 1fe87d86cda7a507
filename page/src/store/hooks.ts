import { createContext, useContext, useSyncExternalStore } from "react";
import type { PageState } from "./state";
import type { LiveTopic, Store } from "./store";

export const StoreContext = createContext<Store | null>(null);

export function useStoreInstance(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error("No store: wrap the view in <StoreContext.Provider>");
  return store;
}

/** The selected part of the state; the view re-renders only when it changes
    (compared with Object.is, so return stored objects or primitives, not new ones). */
export function useStore<T>(selector: (s: PageState) => T): T {
  const store = useStoreInstance();
  return useSyncExternalStore(store.subscribe, () => selector(store.getState()));
}

/** useStore for a view that reads a live topic (the playhead, triggers, a
    meter, an LFO, a wavetable position): it is told of that topic's changes,
    which the views of the rest of the state are not. With no topic it is
    useStore: for a view that reads a topic only at times. */
export function useLive<T>(topic: LiveTopic | null, selector: (s: PageState) => T): T {
  const store = useStoreInstance();
  return useSyncExternalStore(topic === null ? store.subscribe : store.subscribeLive(topic), () => selector(store.getState()));
}
