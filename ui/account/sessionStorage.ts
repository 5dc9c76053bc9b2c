// Where the auth client keeps its session. Remembered, it goes to the system keyring when the host offers
// one, else to local storage (owner-only on disk); not remembered, to a map that dies with the process.
// The flag and the moves between the places run the moment the toggle flips.

export const REMEMBER_KEY = "vocaro.auth.remember";
/** Keys of the auth client's own entries begin with this. */
export const SESSION_KEY_PREFIX = "sb-";

export interface KeyValueStore {
  getItem(key: string): string | null | Promise<string | null>;
  setItem(key: string, value: string): void | Promise<void>;
  removeItem(key: string): void | Promise<void>;
}

/**
 * The system keyring as the host offers it: one secret text under the app's name, read and written whole.
 * Both reject with a text when the keyring cannot be reached.
 */
export interface SecretVault {
  read(): Promise<string | null>;
  /** Replaces the secret, or removes it when `value` is null. */
  write(value: string | null): Promise<void>;
}

type Place = "local" | "vault";

/**
 * How long a keyring call may take. The Linux host gives the Secret Service 5 s and then answers with its
 * reason; this is the page's own bound for a host that never answers at all.
 */
export const KEYRING_LIMIT_MS = 6000;

function browserStorage(): Storage | null {
  try {
    const storage = window.localStorage;
    return storage ?? null;
  } catch {
    return null;
  }
}

const describe = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The auth client's entries kept in the keyring's one secret: a JSON object of texts; anything else is none. */
function parseEntries(text: string | null): Record<string, string> {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== "object" || Array.isArray(value)) return {};
    return Object.fromEntries(
      Object.entries(value as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === "string"),
    );
  } catch {
    return {};
  }
}

/** Fails a call that takes longer than `ms`, so a keyring that never answers cannot hold up sign-in. */
function withinLimit<T>(call: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(`the system keyring didn't answer within ${ms / 1000} seconds`), ms);
  });
  return Promise.race([call, late]).finally(() => clearTimeout(timer));
}

function boundedVault(vault: SecretVault, ms: number): SecretVault {
  return {
    read: () => withinLimit(vault.read(), ms),
    write: (value) => withinLimit(vault.write(value), ms),
  };
}

/**
 * The session storage adapter and the remember flag over one local storage (null when unreachable) and,
 * when given, the host's keyring. Exported as a factory so tests can give it stores of their own.
 */
export function createSessionStorage(
  local: () => Storage | null = browserStorage,
  given: SecretVault | null = null,
  limitMs = KEYRING_LIMIT_MS,
) {
  const memory = new Map<string, string>();
  const vault = given && boundedVault(given, limitMs);

  /** Remembered unless the flag reads exactly "false"; unreachable storage counts as remembered. */
  function remembered(): boolean {
    try {
      return local()?.getItem(REMEMBER_KEY) !== "false";
    } catch {
      return true;
    }
  }

  function localSessionEntries(storage: Storage): [string, string][] {
    const entries: [string, string][] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      const value = key?.startsWith(SESSION_KEY_PREFIX) ? storage.getItem(key) : null;
      if (key && value !== null) entries.push([key, value]);
    }
    return entries;
  }

  // --- local storage (and the fallback when the keyring is not there) -----------------------------------

  function moveLocal(on: boolean, storage: Storage): void {
    if (on) {
      for (const [key, value] of memory) storage.setItem(key, value);
      memory.clear();
    } else {
      for (const [key, value] of localSessionEntries(storage)) {
        memory.set(key, value);
        storage.removeItem(key);
      }
    }
  }

  const localAdapter = {
    getItem(key: string): string | null {
      if (!remembered()) return memory.get(key) ?? null;
      try {
        return local()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    setItem(key: string, value: string): void {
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
    removeItem(key: string): void {
      memory.delete(key);
      try {
        local()?.removeItem(key);
      } catch {
        // Nothing stored there to remove.
      }
    },
  };

  // --- the keyring ---------------------------------------------------------------------------------------

  /** The keyring's copy of the auth client's entries, while the keyring is the place. */
  let kept: Record<string, string> = {};
  let place: Promise<Place> | null = vault ? null : Promise.resolve("local");
  let writes: Promise<void> = Promise.resolve();
  /** Set when the keyring was given up for this run; writes still queued then never reach it. */
  let abandoned = false;

  /** Gives the keyring up for this run: what it held goes where a remembered session goes without it. */
  function fallBack(why: string, err: unknown): void {
    abandoned = true;
    console.warn(`[auth] ${why}; the session stays in the app's own storage:`, describe(err));
    const storage = local();
    if (storage && remembered()) {
      try {
        for (const [key, value] of Object.entries(kept)) storage.setItem(key, value);
      } catch {
        // Unreachable storage: the session lives only in the auth client for this run.
      }
    } else {
      for (const [key, value] of Object.entries(kept)) memory.set(key, value);
    }
    kept = {};
    place = Promise.resolve("local");
  }

  /** Writes the keyring's copy, in order; a failed write moves the session out of the keyring. */
  function persist(): Promise<void> {
    const text = Object.keys(kept).length ? JSON.stringify(kept) : null;
    writes = writes
      .then(() => (abandoned ? undefined : vault!.write(text)))
      .catch((err) => fallBack("couldn't keep the session in the system keyring", err));
    return writes;
  }

  async function choosePlace(keyring: SecretVault): Promise<Place> {
    let text: string | null;
    try {
      text = await keyring.read();
    } catch (err) {
      console.warn(
        "[auth] the system keyring is unavailable; the session stays in the app's own storage:",
        describe(err),
      );
      return "local";
    }
    kept = parseEntries(text);
    const storage = local();
    if (!remembered()) {
      // Switched off in a run whose clearing never reached the keyring: it must not come back.
      if (Object.keys(kept).length) {
        kept = {};
        void persist();
      }
      return "vault";
    }
    // Once: a session remembered in local storage (by an earlier version, or a run without the keyring)
    // moves into the keyring, and leaves local storage only when the keyring has it.
    const moving = storage ? localSessionEntries(storage) : [];
    if (moving.length === 0) return "vault";
    const merged = { ...kept, ...Object.fromEntries(moving) };
    try {
      await keyring.write(JSON.stringify(merged));
    } catch (err) {
      console.warn(
        "[auth] couldn't move the session into the system keyring; it stays in the app's own storage:",
        describe(err),
      );
      return "local";
    }
    kept = merged;
    for (const [key] of moving) storage!.removeItem(key);
    return "vault";
  }

  function where(): Promise<Place> {
    place ??= choosePlace(vault!);
    return place;
  }

  const vaultAdapter: KeyValueStore = {
    async getItem(key) {
      if ((await where()) === "local") return localAdapter.getItem(key);
      return remembered() ? (kept[key] ?? null) : (memory.get(key) ?? null);
    },
    async setItem(key, value) {
      if ((await where()) === "local") return localAdapter.setItem(key, value);
      if (remembered()) {
        kept[key] = value;
        memory.delete(key);
        return persist();
      }
      memory.set(key, value);
      if (key in kept) {
        delete kept[key];
        return persist();
      }
    },
    async removeItem(key) {
      if ((await where()) === "local") return localAdapter.removeItem(key);
      memory.delete(key);
      if (key in kept) {
        delete kept[key];
        return persist();
      }
    },
  };

  function moveVault(on: boolean, storage: Storage): void {
    if (on) {
      Object.assign(kept, Object.fromEntries(memory));
      memory.clear();
    } else {
      for (const [key, value] of Object.entries(kept)) memory.set(key, value);
      kept = {};
      moveLocal(false, storage);
    }
    void persist();
  }

  function setRemembered(on: boolean): void {
    const storage = local();
    if (!storage) return;
    try {
      storage.setItem(REMEMBER_KEY, on ? "true" : "false");
    } catch (err) {
      console.warn("[auth] couldn't apply the remember choice:", err);
      return;
    }
    const move = (inVault: boolean) => {
      try {
        if (inVault) moveVault(on, storage);
        else moveLocal(on, storage);
      } catch (err) {
        console.warn("[auth] couldn't apply the remember choice:", err);
      }
    };
    // Without a keyring the move is immediate; with one it waits for the place to be known, and adapter
    // calls made after the flip wait behind it.
    if (!vault) move(false);
    else void where().then((p) => move(p === "vault"));
  }

  return { adapter: vault ? vaultAdapter : localAdapter, remembered, setRemembered, memory };
}
