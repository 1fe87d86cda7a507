import { createContext, useContext, useSyncExternalStore } from "react";
import type { PageState } from "./state";
import type { Store } from "./store";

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
