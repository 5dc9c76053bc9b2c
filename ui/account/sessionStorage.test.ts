import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSessionStorage, REMEMBER_KEY } from "./sessionStorage";

const KEY = "sb-proj-auth-token";

describe("session storage and the remember flag", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, true],
    ["true", true],
    ["false", false],
    ["FALSE", true],
    ["no", true],
  ])("flag %j counts as remembered: %s", (flag, remembered) => {
    if (flag !== null) localStorage.setItem(REMEMBER_KEY, flag);
    expect(createSessionStorage().remembered()).toBe(remembered);
  });

  it("remembered, the session goes to local storage; forgotten, it stays in memory only", () => {
    const s = createSessionStorage();
    s.adapter.setItem(KEY, "one");
    expect(localStorage.getItem(KEY)).toBe("one");
    localStorage.setItem(REMEMBER_KEY, "false");
    s.adapter.setItem(KEY, "two");
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(s.adapter.getItem(KEY)).toBe("two");
    // A new process has a fresh map: nothing survives.
    expect(createSessionStorage().adapter.getItem(KEY)).toBeNull();
    s.adapter.removeItem(KEY);
    expect(s.adapter.getItem(KEY)).toBeNull();
  });

  it("switching off moves the session into memory; switching on moves it back", () => {
    const s = createSessionStorage();
    s.adapter.setItem(KEY, "session");
    localStorage.setItem("vocaro.settings.v1", "{}");
    s.setRemembered(false);
    expect(localStorage.getItem(REMEMBER_KEY)).toBe("false");
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(localStorage.getItem("vocaro.settings.v1")).toBe("{}");
    expect(s.adapter.getItem(KEY)).toBe("session");
    s.setRemembered(true);
    expect(localStorage.getItem(REMEMBER_KEY)).toBe("true");
    expect(localStorage.getItem(KEY)).toBe("session");
    expect(s.memory.size).toBe(0);
  });

  it("without reachable storage counts as remembered and keeps nothing", () => {
    const s = createSessionStorage(() => null);
    expect(s.remembered()).toBe(true);
    s.setRemembered(false);
    s.adapter.setItem(KEY, "x");
    expect(s.adapter.getItem(KEY)).toBeNull();
    expect(s.remembered()).toBe(true);
  });
});

// The host's keyring: one secret text, as the Secret Service keeps it; each call can be made to fail with
// the host's text.
function fakeKeyring(value: string | null = null) {
  const keyring = {
    value,
    writes: [] as (string | null)[],
    readFails: null as string | null,
    writeFails: null as string | null,
    async read() {
      if (keyring.readFails) throw keyring.readFails;
      return keyring.value;
    },
    async write(next: string | null) {
      if (keyring.writeFails) throw keyring.writeFails;
      keyring.writes.push(next);
      keyring.value = next;
    },
  };
  return keyring;
}

const SESSION = JSON.stringify({ access_token: "at-1", refresh_token: "rt-secret-1" });
const NO_SERVICE = "couldn't read the secret: The name org.freedesktop.secrets was not provided by any .service files";
const inKeyring = (k: { value: string | null }) => (k.value === null ? null : JSON.parse(k.value));
const localSessionKeys = () => Object.keys(localStorage).filter((k) => k.startsWith("sb-"));

describe("session storage with the system keyring", () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    localStorage.clear();
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    // Whatever happened, no token ever reaches a console line.
    expect(JSON.stringify(warn.mock.calls)).not.toContain("rt-secret");
    warn.mockRestore();
  });

  it.each([
    ["a keyring that answers", null, "keyring"],
    ["no keyring running", NO_SERVICE, "local storage"],
    ["a host without the facility", "command secret_read not found", "local storage"],
  ])("with %s, a remembered session goes to the %s", async (_what, readFails, place) => {
    const keyring = fakeKeyring();
    keyring.readFails = readFails;
    const s = createSessionStorage(undefined, keyring);
    await s.adapter.setItem(KEY, SESSION);
    expect(await s.adapter.getItem(KEY)).toBe(SESSION);
    expect(localStorage.getItem(KEY)).toBe(place === "keyring" ? null : SESSION);
    expect(inKeyring(keyring)).toEqual(place === "keyring" ? { [KEY]: SESSION } : null);
    // The next start finds it in the same place.
    expect(await createSessionStorage(undefined, keyring).adapter.getItem(KEY)).toBe(SESSION);
    expect(warn).toHaveBeenCalledTimes(place === "keyring" ? 0 : 2);
  });

  it("a session remembered in local storage moves into the keyring once, at the first use", async () => {
    localStorage.setItem(KEY, SESSION);
    localStorage.setItem("vocaro.settings.v1", "{}");
    const keyring = fakeKeyring(JSON.stringify({ [KEY]: "an older session" }));
    const s = createSessionStorage(undefined, keyring);
    expect(keyring.writes).toEqual([]);
    expect(await s.adapter.getItem(KEY)).toBe(SESSION);
    expect(inKeyring(keyring)).toEqual({ [KEY]: SESSION });
    expect(localSessionKeys()).toEqual([]);
    expect(localStorage.getItem("vocaro.settings.v1")).toBe("{}");

    const next = createSessionStorage(undefined, keyring);
    expect(await next.adapter.getItem(KEY)).toBe(SESSION);
    expect(keyring.writes).toHaveLength(1);
  });

  it("a move the keyring refuses leaves the session in local storage, where it is still found", async () => {
    localStorage.setItem(KEY, SESSION);
    const keyring = fakeKeyring();
    keyring.writeFails = "couldn't store the secret: Cannot create an item in a locked collection";
    const s = createSessionStorage(undefined, keyring);
    expect(await s.adapter.getItem(KEY)).toBe(SESSION);
    expect(localStorage.getItem(KEY)).toBe(SESSION);
    expect(keyring.value).toBeNull();
    // A later start whose keyring works makes the move then.
    keyring.writeFails = null;
    expect(await createSessionStorage(undefined, keyring).adapter.getItem(KEY)).toBe(SESSION);
    expect(localSessionKeys()).toEqual([]);
    expect(inKeyring(keyring)).toEqual({ [KEY]: SESSION });
  });

  it("a keyring that fails mid-run hands the session to local storage, nothing lost", async () => {
    const keyring = fakeKeyring();
    const s = createSessionStorage(undefined, keyring);
    await s.adapter.setItem(KEY, SESSION);
    keyring.writeFails = "couldn't store the secret: Timeout was reached";
    const renewed = JSON.stringify({ access_token: "at-2", refresh_token: "rt-secret-2" });
    await s.adapter.setItem(KEY, renewed);
    expect(localStorage.getItem(KEY)).toBe(renewed);
    expect(await s.adapter.getItem(KEY)).toBe(renewed);
  });

  it("remember off keeps the session in memory and clears the keyring; on puts it back", async () => {
    const keyring = fakeKeyring();
    const s = createSessionStorage(undefined, keyring);
    await s.adapter.setItem(KEY, SESSION);
    s.setRemembered(false);
    expect(localStorage.getItem(REMEMBER_KEY)).toBe("false");
    expect(await s.adapter.getItem(KEY)).toBe(SESSION);
    expect(keyring.value).toBeNull();
    expect(localSessionKeys()).toEqual([]);
    // Signed in while off: memory only.
    const other = "sb-other-auth-token";
    await s.adapter.setItem(other, "x");
    expect(keyring.value).toBeNull();
    expect(await createSessionStorage(undefined, keyring).adapter.getItem(KEY)).toBeNull();

    s.setRemembered(true);
    expect(await s.adapter.getItem(KEY)).toBe(SESSION);
    expect(inKeyring(keyring)).toEqual({ [KEY]: SESSION, [other]: "x" });
    expect(s.memory.size).toBe(0);
  });

  it("a keyring still holding a session the user chose to forget gives nothing and is cleared", async () => {
    localStorage.setItem(REMEMBER_KEY, "false");
    const keyring = fakeKeyring(JSON.stringify({ [KEY]: SESSION }));
    const s = createSessionStorage(undefined, keyring);
    expect(await s.adapter.getItem(KEY)).toBeNull();
    await s.adapter.removeItem("sb-none");
    expect(keyring.value).toBeNull();
  });

  describe("a keyring that never answers is given up after six seconds", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const never = () => new Promise<never>(() => {});

    it.each([
      ["the first read", "the system keyring is unavailable"],
      ["the move of a session kept in local storage", "couldn't move the session into the system keyring"],
    ])("at %s, the session is found in local storage and it is said once", async (when, said) => {
      localStorage.setItem(KEY, SESSION);
      const keyring = fakeKeyring();
      if (when === "the first read") keyring.read = never;
      else keyring.write = never;
      const s = createSessionStorage(undefined, keyring);
      const found = s.adapter.getItem(KEY);
      await vi.advanceTimersByTimeAsync(5999);
      expect(warn).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(await found).toBe(SESSION);
      // The rest of the run goes on without it, without waiting again.
      const renewed = JSON.stringify({ access_token: "at-2", refresh_token: "rt-secret-2" });
      await s.adapter.setItem(KEY, renewed);
      expect(localStorage.getItem(KEY)).toBe(renewed);
      expect(warn).toHaveBeenCalledTimes(1);
      expect(String(warn.mock.calls[0][0])).toContain(said);
      expect(warn.mock.calls[0][1]).toBe("the system keyring didn't answer within 6 seconds");
    });

    it("mid-run, the sessions written meanwhile all reach local storage, nothing lost", async () => {
      const keyring = fakeKeyring();
      const s = createSessionStorage(undefined, keyring);
      await s.adapter.setItem(KEY, SESSION);
      keyring.write = never;
      const other = "sb-other-auth-token";
      const first = s.adapter.setItem(KEY, "renewed");
      const second = s.adapter.setItem(other, "x");
      await vi.advanceTimersByTimeAsync(6000);
      await Promise.all([first, second]);
      expect(localStorage.getItem(KEY)).toBe("renewed");
      expect(localStorage.getItem(other)).toBe("x");
      expect(await s.adapter.getItem(KEY)).toBe("renewed");
      expect(warn).toHaveBeenCalledTimes(1);
    });
  });

  it.each([["not json"], ["[1,2]"], ['{"sb-a":5}']])(
    "a keyring secret that is not a map of texts (%s) counts as empty",
    async (text) => {
      const s = createSessionStorage(undefined, fakeKeyring(text));
      expect(await s.adapter.getItem("sb-a")).toBeNull();
    },
  );
});
