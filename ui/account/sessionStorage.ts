// Where the auth client keeps its session: local storage when the user chose to be remembered, otherwise a
// map that dies with the process. The flag and the moves between the two run the moment the toggle flips.

export const REMEMBER_KEY = "vocaro.auth.remember";
/** Keys of the auth client's own entries begin with this. */
export const SESSION_KEY_PREFIX = "sb-";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function browserStorage(): Storage | null {
  try {
    const storage = window.localStorage;
    return storage ?? null;
  } catch {
    return null;
  }
}

/**
 * The session storage adapter and the remember flag over one local storage (null when unreachable).
 * Exported as a factory so tests can give it a storage of their own.
 */
export function createSessionStorage(local: () => Storage | null = browserStorage) {
  const memory = new Map<string, string>();

  /** Remembered unless the flag reads exactly "false"; unreachable storage counts as remembered. */
  function remembered(): boolean {
    try {
      return local()?.getItem(REMEMBER_KEY) !== "false";
    } catch {
      return true;
    }
  }

  function setRemembered(on: boolean): void {
    const storage = local();
    if (!storage) return;
    try {
      storage.setItem(REMEMBER_KEY, on ? "true" : "false");
      if (on) {
        for (const [key, value] of memory) storage.setItem(key, value);
        memory.clear();
      } else {
        const keys: string[] = [];
        for (let i = 0; i < storage.length; i++) {
          const key = storage.key(i);
          if (key?.startsWith(SESSION_KEY_PREFIX)) keys.push(key);
        }
        for (const key of keys) {
          const value = storage.getItem(key);
          if (value !== null) memory.set(key, value);
          storage.removeItem(key);
        }
      }
    } catch (err) {
      console.warn("[auth] couldn't apply the remember choice:", err);
    }
  }

  const adapter: KeyValueStore = {
    getItem(key) {
      if (!remembered()) return memory.get(key) ?? null;
      try {
        return local()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    setItem(key, value) {
      if (remembered()) {
        try {
          local()?.setItem(key, value);
        } catch {
          // Unreachable storage: the session lives only in the auth client for this run.
        }
        memory.delete(key);
      } else {
        memory.set(key, value);
        try {
          local()?.removeItem(key);
        } catch {
          // Nothing stored there to remove.
        }
      }
    },
    removeItem(key) {
      memory.delete(key);
      try {
        local()?.removeItem(key);
      } catch {
        // Nothing stored there to remove.
      }
    },
  };

  return { adapter, remembered, setRemembered, memory };
}
