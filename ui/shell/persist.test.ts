import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const KEY = "vocaro.onboarding.v1";
const initial = {
  step: "welcome",
  messages: [],
  profile: null,
  accountCreated: false,
  callsScreenSeen: false,
  ownerId: null,
};

// Each case loads the store afresh, as a new start of the app would.
async function freshStore() {
  vi.resetModules();
  return (await import("../account/onboardingStore")).useOnboarding;
}

let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  error = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => error.mockRestore());

const data = (s: object) => Object.fromEntries(Object.entries(s).filter(([, v]) => typeof v !== "function"));

describe("persisted stores", () => {
  it("restore stored fields over the initial values as soon as the store exists", async () => {
    localStorage.setItem(KEY, JSON.stringify({ state: { step: "chat", accountCreated: true }, version: 0 }));
    const store = await freshStore();
    expect(data(store.getState())).toEqual({ ...initial, step: "chat", accountCreated: true });
    expect(error).not.toHaveBeenCalled();
  });

  it.each([
    { name: "another version", stored: JSON.stringify({ state: { step: "done" }, version: 1 }) },
    { name: "no version", stored: JSON.stringify({ state: { step: "done" } }) },
    { name: "not JSON", stored: "{state:" },
    { name: "no state object", stored: JSON.stringify({ state: "done", version: 0 }) },
  ])(
    "keep the initial values and log an error for a stored value with $name, and leave it stored",
    async ({ stored }) => {
      localStorage.setItem(KEY, stored);
      const store = await freshStore();
      expect(data(store.getState())).toEqual(initial);
      expect(error).toHaveBeenCalledTimes(1);
      expect(String(error.mock.calls[0][0])).toContain(KEY);
      expect(localStorage.getItem(KEY)).toBe(stored);
    },
  );

  it("write the whole data state with version 0 after every change, and no actions", async () => {
    const store = await freshStore();
    store.getState().addMessage({ role: "assistant", content: "Hi" });
    store.getState().setStep("chat");
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({
      state: { ...initial, step: "chat", messages: [{ role: "assistant", content: "Hi" }] },
      version: 0,
    });
  });

  it("keep working in memory when local storage cannot be reached", async () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    try {
      const store = await freshStore();
      store.getState().setStep("chat");
      expect(store.getState().step).toBe("chat");
      expect(error).toHaveBeenCalled();
    } finally {
      setItem.mockRestore();
    }
  });
});
