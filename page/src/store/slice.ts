// A small observable state owned by one area of the page, beside the main
// store: what the engine's snapshot does not carry (presets, settings,
// the sample browser, the modulation view) is kept here, and reaches the
// engine through the store's send().

import { useSyncExternalStore } from "react";
import { useStoreInstance } from "./hooks";
import type { Store } from "./store";

export class Slice<T> {
  private readonly listeners = new Set<() => void>();
  constructor(
    readonly store: Store,
    protected state: T,
  ) {}

  getState = (): T => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected set(change: Partial<T>): void {
    this.state = { ...this.state, ...change };
    for (const l of [...this.listeners]) l();
  }
}

/** One slice per store, made on first use. */
export function sliceOf<S>(make: (store: Store) => S): (store: Store) => S {
  const made = new WeakMap<Store, S>();
  return (store) => {
    let s = made.get(store);
    if (!s) made.set(store, (s = make(store)));
    return s;
  };
}

/** A React view of a slice of the store in context. */
export function useSlice<T, R>(of: (store: Store) => Slice<T>, selector: (s: T) => R): R {
  const slice = of(useStoreInstance());
  return useSyncExternalStore(slice.subscribe, () => selector(slice.getState()));
}
