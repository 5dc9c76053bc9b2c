// Persisted stores: one local-storage key each, holding {state, version: 0}. A stored value of any other
// version, or one that cannot be read, is left alone and the store keeps its initial values.
import type { PersistOptions, PersistStorage, StorageValue } from "zustand/middleware";

export const PERSIST_VERSION = 0;

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function storageFor<P>(key: string): PersistStorage<P> {
  return {
    getItem(name) {
      const text = localStore()?.getItem(name) ?? null;
      if (text === null) return null;
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch (err) {
        console.error(`[store] ${key}: stored value is not JSON; keeping defaults`, err);
        return null;
      }
      const stored = value as { state?: unknown; version?: unknown } | null;
      if (!stored || typeof stored !== "object" || typeof stored.state !== "object" || stored.state === null) {
        console.error(`[store] ${key}: stored value has no state object; keeping defaults`);
        return null;
      }
      if (stored.version !== PERSIST_VERSION) {
        console.error(
          `[store] ${key}: stored version ${JSON.stringify(stored.version)} is not ${PERSIST_VERSION}; keeping defaults`,
        );
        return null;
      }
      return stored as StorageValue<P>;
    },
    setItem(name, value) {
      try {
        localStore()?.setItem(name, JSON.stringify({ state: value.state, version: PERSIST_VERSION }));
      } catch (err) {
        console.error(`[store] ${key}: couldn't save`, err);
      }
    },
    removeItem(name) {
      try {
        localStore()?.removeItem(name);
      } catch {
        // Nothing to clean up when storage is unreachable.
      }
    },
  };
}

/** The data fields of a store: everything but its actions. */
function dataOnly<S>(state: S): Partial<S> {
  return Object.fromEntries(
    Object.entries(state as Record<string, unknown>).filter(([, v]) => typeof v !== "function"),
  ) as Partial<S>;
}

/**
 * Options for zustand's persist middleware. Local storage is read synchronously when the store is
 * created, so importing a store restores it before anything is drawn.
 */
export function persistOptions<S>(key: string): PersistOptions<S, Partial<S>> {
  return {
    name: key,
    version: PERSIST_VERSION,
    storage: storageFor<Partial<S>>(key),
    partialize: dataOnly,
    // Stored fields are laid over the initial values, so a field missing from storage keeps its default.
    merge: (persisted, current) => ({ ...current, ...(persisted as Partial<S>) }),
  };
}
