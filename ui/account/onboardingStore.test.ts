import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const sync = vi.hoisted(() => ({
  saveProfile: vi.fn<(userId: string, profile: object) => Promise<boolean>>(async () => true),
}));
vi.mock("./profileSync", () => sync);

import { isOnboardingComplete, resumeStep, useOnboarding, type SellerProfile } from "./onboardingStore";

describe("resumeStep", () => {
  const profile = { firstName: "Sam" };
  const said = [{ role: "assistant" as const, content: "Hey, I'm Ruvi." }];
  it.each([
    {
      name: "a step other than done stays",
      step: "recap",
      profile,
      accountCreated: false,
      messages: said,
      want: "recap",
    },
    {
      name: "done without a profile or talk starts over",
      step: "done",
      profile: null,
      accountCreated: true,
      messages: [],
      want: "welcome",
    },
    {
      name: "done without a profile goes back to the chat",
      step: "done",
      profile: null,
      accountCreated: true,
      messages: said,
      want: "chat",
    },
    {
      name: "done without an account goes to the account step",
      step: "done",
      profile,
      accountCreated: false,
      messages: said,
      want: "account",
    },
  ] as const)("$name", ({ step, profile, accountCreated, messages, want }) => {
    expect(resumeStep({ step, profile, accountCreated, messages: [...messages] })).toBe(want);
  });
});

describe("the onboarding flow", () => {
  const store = () => useOnboarding.getState();
  const ROOFER: SellerProfile = {
    firstName: "Sam",
    offer: { productType: "roof repairs" },
    target: { industry: "property managers" },
  };

  beforeEach(() => {
    store().reset();
    sync.saveProfile.mockReset();
    sync.saveProfile.mockResolvedValue(true);
  });
  afterEach(() => store().reset());

  it("opens the chat with Ruvi's greeting once, and never over a conversation under way", () => {
    store().openChat();
    store().openChat();
    expect(store().messages).toEqual([
      {
        role: "assistant",
        content:
          "Hey, I'm Ruvi. I'll get you set up with a couple quick questions, no wrong answers. First up, what's your name?",
      },
    ]);
    const underWay = [
      { role: "assistant" as const, content: "What do you sell?" },
      { role: "user" as const, content: "Roofs" },
    ];
    store().setMessages(underWay);
    store().openChat();
    expect(store().messages).toEqual(underWay);
  });

  it("shows a built profile back on the recap step", () => {
    store().setStep("chat");
    store().profileBuilt(ROOFER);
    expect(store()).toMatchObject({ step: "recap", profile: ROOFER, accountCreated: false });
  });

  it.each([
    { name: "what the profile says", profile: ROOFER, words: "selling roof repairs to property managers" },
    {
      name: "stand-ins for what it lacks",
      profile: { firstName: "Sam", offer: null },
      words: "selling your service to your customers",
    },
    {
      name: "stand-ins for blank answers",
      profile: { offer: { productType: "" }, target: { industry: "" } },
      words: "selling your service to your customers",
    },
  ])("asks for a correction with $name and goes back to the chat", ({ profile, words }) => {
    store().setMessages([{ role: "user", content: "Done" }]);
    store().profileBuilt(profile);
    store().askForCorrection();
    expect(store().step).toBe("chat");
    expect(store().messages).toEqual([
      { role: "user", content: "Done" },
      {
        role: "assistant",
        content: `Of course, let's get it right. Right now I've got you down for ${words}. What looked off, or what would you like to change?`,
      },
    ]);
    expect(store().profile).toEqual(profile);
  });

  it("saves a signed-in user's profile before the calls step shows", async () => {
    let saved!: (ok: boolean) => void;
    sync.saveProfile.mockReturnValue(new Promise<boolean>((resolve) => (saved = resolve)));
    store().profileBuilt(ROOFER);
    store().setStep("account");
    const done = store().completeAccount("user-1");
    expect(sync.saveProfile).toHaveBeenCalledWith("user-1", ROOFER);
    expect(store()).toMatchObject({ step: "account", accountCreated: false });
    saved(true);
    await done;
    expect(store()).toMatchObject({ step: "calls", accountCreated: true, profile: ROOFER });
  });

  it.each([
    { name: "a failed save", userId: "user-1", saveOk: false, saves: 1 },
    { name: "local-only mode (no user)", userId: undefined, saveOk: true, saves: 0 },
  ])("goes on to the calls step after $name", async ({ userId, saveOk, saves }) => {
    sync.saveProfile.mockResolvedValue(saveOk);
    store().profileBuilt(ROOFER);
    store().setStep("account");
    await store().completeAccount(userId);
    expect(sync.saveProfile).toHaveBeenCalledTimes(saves);
    expect(store()).toMatchObject({ step: "calls", accountCreated: true, profile: ROOFER });
  });

  it.each([
    {
      name: "a saved profile replaces the one here and ends the setup",
      here: { firstName: "Old" },
      saved: ROOFER,
      step: "done",
      profile: ROOFER,
    },
    { name: "no saved profile keeps the one built here", here: ROOFER, saved: null, step: "done", profile: ROOFER },
    { name: "no profile anywhere starts the chat", here: null, saved: null, step: "chat", profile: null },
  ])("restores a setup: $name", ({ here, saved, step, profile }) => {
    store().setProfile(here);
    store().restoreSetup(saved);
    expect(store()).toMatchObject({ step, profile, accountCreated: true });
  });

  it("finishes on the calls step, completing the setup", () => {
    store().profileBuilt(ROOFER);
    store().setStep("calls");
    expect(isOnboardingComplete(store())).toBe(false);
    store().finish();
    expect(store()).toMatchObject({ step: "done", callsScreenSeen: true });
    expect(isOnboardingComplete({ ...store(), accountCreated: true })).toBe(true);
  });
});
