import { beforeEach, describe, expect, it } from "vitest";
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
