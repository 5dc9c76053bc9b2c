import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GuideMessage, SellerProfile } from "../onboardingStore";

const backend = vi.hoisted(() => ({
  guideChat: vi.fn(),
  extractProfile: vi.fn(),
}));
const sync = vi.hoisted(() => ({ saveProfile: vi.fn(async () => true), fetchProfile: vi.fn(async () => null) }));
const auth = vi.hoisted(() => ({ signOut: vi.fn(async () => {}) }));

vi.mock("../../shell/backend", async (original) => ({ ...(await original<object>()), ...backend }));
vi.mock("../profileSync", () => sync);
vi.mock("../auth", () => auth);

import { useAuth } from "../authStore";
import { useOnboarding } from "../onboardingStore";
import { initialDevices, useDevices } from "../preferences";
import { AccountView, experienceLabel, profileFacts } from "./AccountView";
import { UPDATE_GREETING } from "./profileUpdate";

const PROFILE: SellerProfile = {
  firstName: " maya ",
  businessName: " Pixel Forge ",
  offer: { productType: "Websites for dentists", pricePoint: "$1,200" },
  target: { industry: "Dental clinics" },
  experienceLevel: "intermediate",
  challenges: ["Gatekeepers", "Price pushback"],
  goals: "Two demos a day",
  schemaVersion: 1,
  transcript: [
    { role: "assistant", content: "What's your name?" },
    { role: "user", content: "Maya" },
  ],
  completedAt: "2026-12-01T10:00:00.000Z",
};

/** A guide reply the test releases piece by piece. */
function scriptedReply(pieces: string[]) {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  backend.guideChat.mockImplementationOnce(async (_messages: GuideMessage[], onChunk: (p: string) => void) => {
    onChunk(pieces[0]);
    await gate;
    for (const p of pieces.slice(1)) onChunk(p);
    return pieces.join("");
  });
  return release;
}

const dialog = () => screen.getByRole("dialog", { name: "Update your profile with Ruvi" });
const bubbles = () =>
  within(within(dialog()).getByRole("log"))
    .queryAllByText(/./)
    .map((b) => b.textContent);

beforeEach(() => {
  useOnboarding.setState({ step: "done", accountCreated: true, profile: structuredClone(PROFILE), messages: [] });
  useAuth.setState({ status: "authenticated", user: { id: "u1", email: "maya@pixelforge.io" } });
});
afterEach(() => vi.clearAllMocks());

describe("profile facts", () => {
  it("leaves what a missing or blank profile doesn't say unset, inventing no answers", () => {
    expect(profileFacts(null)).toEqual({
      displayName: "You",
      businessName: "Personal workspace",
      offer: null,
      buyers: null,
      price: null,
      experience: null,
      goal: null,
      availability: null,
      challenges: [],
    });
    expect(
      profileFacts({
        firstName: "  ",
        offer: null,
        target: { industry: 5 as unknown as string },
        challenges: "x" as unknown as string[],
      }),
    ).toMatchObject({ displayName: "You", offer: null, buyers: null, challenges: [] });
  });

  it("shows unset facts as not set", () => {
    useOnboarding.setState({ profile: { firstName: "Sam" } });
    render(<AccountView authConfigured />);
    expect(screen.getByRole("region", { name: "Your business" })).toHaveTextContent(
      "What you sellNot set yetWho you sell toNot set yet",
    );
    expect(screen.getByRole("region", { name: "Coaching profile" })).toHaveTextContent(
      "Experience levelNot set yetGoal",
    );
  });

  it("shows when the seller can meet only where the profile says", () => {
    useOnboarding.setState({ profile: { ...structuredClone(PROFILE), availability: " Tuesdays and Thursdays " } });
    const { unmount } = render(<AccountView authConfigured />);
    expect(screen.getByRole("region", { name: "Coaching profile" })).toHaveTextContent(
      "When you can meetThe times your booking lines offer.Tuesdays and Thursdays",
    );
    unmount();
    useOnboarding.setState({ profile: structuredClone(PROFILE) });
    render(<AccountView authConfigured />);
    expect(screen.getByRole("region", { name: "Coaching profile" })).not.toHaveTextContent("When you can meet");
  });

  it.each([
    ["first_time", "First-time caller"],
    ["beginner", "Beginner"],
    ["intermediate", "Intermediate"],
    ["experienced", "Experienced"],
    ["guru", null],
    [undefined, null],
    ["toString", null],
  ])("experience %s reads %s", (level, label) => {
    expect(experienceLabel(level)).toBe(label);
  });
});

describe("AccountView", () => {
  it("shows the profile as the coaching uses it", () => {
    render(<AccountView authConfigured />);
    const card = screen.getByRole("region", { name: "Profile" });
    expect(within(card).getByRole("heading", { name: "maya" })).toBeInTheDocument();
    expect(card).toHaveTextContent("MmayaPixel Forge · maya@pixelforge.io");
    const business = screen.getByRole("region", { name: "Your business" });
    expect(business).toHaveTextContent("Typical price$1,200");
    const coaching = screen.getByRole("region", { name: "Coaching profile" });
    expect(coaching).toHaveTextContent("Experience levelIntermediate");
    expect(coaching).toHaveTextContent("What you find hardGatekeepersPrice pushback");
  });

  it("hides the price and the hard parts when the profile has none, and the email when signed out", () => {
    useOnboarding.setState({ profile: { ...PROFILE, offer: { productType: "Logos" }, challenges: [] } });
    useAuth.setState({ status: "anonymous", user: null });
    render(<AccountView authConfigured={false} />);
    expect(within(screen.getByRole("region", { name: "Profile" })).getByText(/^Pixel Forge/).textContent).toBe(
      "Pixel Forge",
    );
    expect(screen.queryByText("Typical price")).toBeNull();
    expect(screen.queryByText("What you find hard")).toBeNull();
    expect(screen.queryByRole("button", { name: "Sign out" })).toBeNull();
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("resets onboarding (auth configured: %s) and keeps every other choice", async (configured, signOuts) => {
    useDevices.setState({ ...initialDevices, micDevice: "Headset" });
    render(<AccountView authConfigured={configured} />);
    await userEvent.click(screen.getByRole("button", { name: "Reset onboarding" }));
    expect(auth.signOut).toHaveBeenCalledTimes(signOuts);
    expect(useOnboarding.getState()).toMatchObject({
      step: "welcome",
      profile: null,
      accountCreated: false,
      messages: [],
    });
    expect(useDevices.getState().micDevice).toBe("Headset");
  });

  it("signs out from its row", async () => {
    render(<AccountView authConfigured />);
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(auth.signOut).toHaveBeenCalledTimes(1);
  });
});

describe("profile update dialog", () => {
  it("talks with Ruvi, saves on the ready marker, keeps the first build time, and closes itself", async () => {
    backend.extractProfile.mockResolvedValue({
      firstName: "Maya",
      offer: { productType: "Websites", pricePoint: "$800" },
      completedAt: "x",
    });
    render(<AccountView authConfigured />);
    await userEvent.click(screen.getByRole("button", { name: "Edit profile" }));
    expect(bubbles()).toEqual(["What's your name?", "Maya", UPDATE_GREETING]);
    const field = within(dialog()).getByRole("textbox", { name: "What to change" });
    expect(field).toHaveFocus();

    const release = scriptedReply(["Done, $800 it is. <<REA", "DY>>"]);
    await userEvent.type(field, "  Change my price to $800 {Enter}");
    expect(await within(dialog()).findByText("Done, $800 it is. <<REA")).toBeInTheDocument();
    expect(field).toBeDisabled();
    await act(async () => release());

    expect(
      await within(dialog()).findByText("Updated. Your coaching will use this from your next call."),
    ).toBeInTheDocument();
    const conversation = [
      ...PROFILE.transcript!,
      { role: "assistant", content: UPDATE_GREETING },
      { role: "user", content: "Change my price to $800" },
      { role: "assistant", content: "Done, $800 it is." },
    ];
    expect(backend.guideChat.mock.calls[0][0]).toEqual(conversation.slice(0, 4));
    expect(backend.extractProfile).toHaveBeenCalledWith(conversation);
    const saved = useOnboarding.getState().profile;
    expect(saved).toEqual({
      firstName: "Maya",
      offer: { productType: "Websites", pricePoint: "$800" },
      schemaVersion: 1,
      transcript: conversation,
      completedAt: "2026-12-01T10:00:00.000Z",
    });
    expect(sync.saveProfile).toHaveBeenCalledWith("u1", saved);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull(), { timeout: 3000 });

    // The next update starts from the conversation this one ended with.
    await userEvent.click(screen.getByRole("button", { name: "Update with Ruvi" }));
    expect(bubbles()).toEqual([...conversation.map((m) => m.content), UPDATE_GREETING]);
  });

  it("saves a reply that is only the marker without appending it, and stamps a profile that had no build time", async () => {
    useOnboarding.setState({ profile: { firstName: "Maya" } });
    useAuth.setState({ status: "anonymous", user: null });
    backend.extractProfile.mockResolvedValue({ firstName: "Maya" });
    backend.guideChat.mockResolvedValueOnce("<<READY>>");
    render(<AccountView authConfigured={false} />);
    await userEvent.click(screen.getByRole("button", { name: "Edit profile" }));
    await userEvent.type(within(dialog()).getByRole("textbox"), "I sell to dentists now{Enter}");
    await within(dialog()).findByText("Updated. Your coaching will use this from your next call.");
    expect(backend.extractProfile).toHaveBeenCalledWith([
      { role: "assistant", content: UPDATE_GREETING },
      { role: "user", content: "I sell to dentists now" },
    ]);
    expect(useOnboarding.getState().profile?.completedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(sync.saveProfile).not.toHaveBeenCalled();
  });

  it.each([
    [
      "the chat fails",
      () => backend.guideChat.mockRejectedValueOnce(new Error("503")),
      "Something interrupted us. Please try sending that again.",
    ],
    [
      "the profile cannot be rebuilt",
      () => {
        backend.guideChat.mockResolvedValueOnce("Got it <<READY>>");
        backend.extractProfile.mockRejectedValueOnce(new Error("500"));
      },
      "I couldn't save that change. Mind trying once more?",
    ],
  ])("says so when %s and leaves the profile alone", async (_, arrange, message) => {
    arrange();
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<AccountView authConfigured />);
    await userEvent.click(screen.getByRole("button", { name: "Edit profile" }));
    const field = within(dialog()).getByRole("textbox");
    await userEvent.type(field, "Change my price{Enter}");
    expect(await within(dialog()).findByRole("alert")).toHaveTextContent(message);
    expect(useOnboarding.getState().profile).toEqual(PROFILE);
    await waitFor(() => expect(field).toBeEnabled());
  });

  it("sends nothing blank, and nothing twice while a reply streams", async () => {
    const release = scriptedReply(["Sure"]);
    render(<AccountView authConfigured />);
    await userEvent.click(screen.getByRole("button", { name: "Edit profile" }));
    const field = within(dialog()).getByRole("textbox");
    await userEvent.type(field, "   {Enter}");
    expect(backend.guideChat).not.toHaveBeenCalled();
    expect(within(dialog()).getByRole("button", { name: "Send" })).toBeDisabled();
    await userEvent.type(field, "line one{Shift>}{Enter}{/Shift}line two{Enter}");
    expect(backend.guideChat).toHaveBeenCalledTimes(1);
    expect(backend.guideChat.mock.calls[0][0].at(-1)).toEqual({ role: "user", content: "line one\nline two" });
    await act(async () => release());
  });

  it("still replaces the profile when the dialog was closed before the reply finished", async () => {
    backend.extractProfile.mockResolvedValue({ firstName: "Maya", goals: "Three demos" });
    const release = scriptedReply(["Noted", " <<READY>>"]);
    render(<AccountView authConfigured />);
    await userEvent.click(screen.getByRole("button", { name: "Edit profile" }));
    await userEvent.type(within(dialog()).getByRole("textbox"), "Goal: three demos{Enter}");
    await userEvent.click(within(dialog()).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => release());
    await waitFor(() => expect(useOnboarding.getState().profile?.goals).toBe("Three demos"));
    expect(screen.getByRole("region", { name: "Coaching profile" })).toHaveTextContent("Three demos");
  });
});
