// A new user's whole way in, in the build with sign-in configured, against the real coach started here in
// signed-in mode: the guide's chat and the profile are served before any account exists, the account is
// made with the fake of the hosted auth service, and the first call is coached on that account's token.
import { spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { randomBytes } from "node:crypto";
import type { Request } from "@playwright/test";
import { expect } from "./fixtures";
import { supabaseTest as test } from "./fakeSupabase";

const COACH = process.env.VOCARO_E2E_COACH;
const BACKEND = process.env.VOCARO_E2E_BACKEND;
test.skip(
  !COACH || !BACKEND || !process.env.VOCARO_E2E_AUTH_URL,
  "needs the sign-in build aimed at a real coach (scripts/tests.d/ui-e2e.sh)",
);
// One coach on the build's one port: the tests share a worker.
test.describe.configure({ mode: "serial" });

const SECRET = randomBytes(32).toString("hex");
const GREETING =
  "Hey, I'm Ruvi. I'll get you set up with a couple quick questions, no wrong answers. First up, what's your name?";
// What the user types, and the coach's built-in guide's answer to it.
const CONVERSATION: [string, string][] = [
  ["Sam", "Nice to meet you, Sam! What's the name of your business?"],
  ["Acme Roofing", "Acme Roofing, love it. What does Acme Roofing sell, and roughly what does it cost?"],
  [
    "Roof repairs for about $8k a job",
    "Got it, roof repairs. Who do you usually sell to? An industry or the kind of person who buys is perfect.",
  ],
  [
    "Homeowners in Austin",
    "Perfect, that helps me tune your openers. How much cold calling have you done so far? Brand new is totally fine.",
  ],
  ["A few months", "Good, you've got some reps in. What feels hardest about cold calls for you right now?"],
  [
    "Getting past gatekeepers",
    "That's really common, and very fixable. And what would a great call look like for you, what's the win?",
  ],
  [
    "Booking an inspection",
    'Love that. When can you usually meet with prospects, or when are your visit or demo slots? Something like "weekday afternoons" or "Tuesdays and Thursdays" is perfect.',
  ],
  [
    "Tuesdays and Thursdays",
    "Great, I'll use those times when you book. Last one: what tone should your lines have, friendly and relaxed, straight to the point, or polished and professional?",
  ],
];

let coach: ChildProcess;
const coachLog: string[] = [];

test.beforeAll(async () => {
  const origin = new URL(process.env.VOCARO_E2E_URL!).origin;
  coach = spawn(COACH!, ["--listen", new URL(BACKEND!).host, "--allowed-origins", origin], {
    env: { PATH: process.env.PATH, SUPABASE_JWT_SECRET: SECRET, VOCARO_STT_SECRET: randomBytes(24).toString("hex") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  await new Promise<void>((ready, fail) => {
    const read = (chunk: Buffer) => {
      coachLog.push(...chunk.toString().split("\n").filter(Boolean));
      if (coachLog.some((l) => l.includes("listening on"))) ready();
    };
    coach.stdout!.on("data", read);
    coach.stderr!.on("data", read);
    coach.once("exit", (code) => fail(new Error(`vocaro-coach ended (${code}):\n${coachLog.join("\n")}`)));
  });
  expect(coachLog.find((l) => l.includes("listening on"))).toContain("access signed-in users");
});

test.afterAll(async () => {
  if (coach.exitCode !== null) return;
  const ended = once(coach, "exit");
  coach.kill("SIGTERM");
  const [code] = await ended;
  expect(code, coachLog.join("\n")).toBe(0);
});

interface Seen {
  path: string;
  authorization: string | null;
  status: number | null;
}

test("a new user: the guide and the profile without a token, the account, then a coached call", async ({
  page,
  supabase,
}) => {
  supabase.jwtSecret = SECRET;
  const seen: Seen[] = [];
  const byRequest = new Map<Request, Seen>();
  page.on("request", async (request) => {
    if (!request.url().startsWith(BACKEND!) || request.method() !== "POST") return;
    const entry: Seen = { path: new URL(request.url()).pathname, authorization: null, status: null };
    seen.push(entry);
    byRequest.set(request, entry);
    entry.authorization = (await request.allHeaders()).authorization ?? null;
  });
  page.on("response", (response) => {
    const entry = byRequest.get(response.request());
    if (entry) entry.status = response.status();
  });

  await page.goto("/");
  await page.getByRole("button", { name: "Get started →" }).click();
  await expect(page.getByRole("progressbar", { name: "Step 2 of 5" })).toBeVisible();
  const log = page.getByRole("log", { name: "Conversation with Ruvi" });
  await expect(log).toHaveText(GREETING);
  const field = page.getByPlaceholder("Type your answer…");
  for (const [answer, reply] of CONVERSATION) {
    await expect(field).toBeEnabled();
    await field.fill(answer);
    await field.press("Enter");
    await expect(log.locator(".vo-chat-bubble").last()).toHaveText(reply);
  }
  await expect(field).toBeEnabled();
  await field.fill("Friendly and direct");
  await field.press("Enter");

  // The guide's last answer ends the chat; the recap is built by the coach from the conversation.
  await expect(page.getByRole("progressbar", { name: "Step 3 of 5" })).toBeVisible();
  await expect(page.getByRole("heading", { name: "Does this sound like you, Sam?" })).toBeVisible();
  await expect(page.locator(".vo-recap-card").first()).toHaveText(
    "✦At Acme Roofing you sell roof repairs at about $8k a job.",
  );
  await page.getByRole("button", { name: "Looks right — continue →" }).click();

  // The account is made only now, and the profile the coach built goes to the account's row.
  await expect(page.getByRole("heading", { name: "Create your account" })).toBeVisible();
  await page.getByPlaceholder("you@company.com").fill("sam@acme.com");
  await page.getByRole("button", { name: "Create my account →" }).click();
  await page.getByPlaceholder("123456").fill("123456");
  await expect(page.getByRole("progressbar", { name: "Step 5 of 5" })).toBeVisible();
  const user = supabase.users.get("sam@acme.com")!;
  expect(supabase.profiles.get(user.id)?.profile).toMatchObject({
    firstName: "Sam",
    businessName: "Acme Roofing",
    target: { industry: "homeowners in Austin" },
    goals: "Booking an inspection",
    availability: "Tuesdays and Thursdays",
  });
  await page.getByRole("button", { name: "I've set this up — finish →" }).click();
  await expect(page.getByRole("navigation", { name: "Workspace" })).toBeVisible();

  // The first call: the speech grant and the opener are the signed-in user's, on the account's token.
  await page.getByRole("button", { name: "Start Call" }).click();
  await page
    .getByRole("dialog", { name: "Recording notice" })
    .getByRole("button", { name: "I understand — continue" })
    .click();
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Live Call");
  const suggestion = page.getByRole("region", { name: "Suggested Response" });
  // The opener is written from the profile the coach built out of the chat.
  await expect(suggestion.locator(".vo-suggestion-line")).toHaveText(
    "Hi, this is Sam from Acme Roofing. I know I'm calling out of the blue, so I'll be quick. We help homeowners in Austin with roof repairs. Do you have thirty seconds to see if it's even relevant?",
  );

  await expect.poll(() => seen.every((r) => r.status !== null)).toBe(true);
  const guide = seen.filter((r) => r.path.startsWith("/v1/onboard/"));
  expect(guide.map((r) => r.path)).toEqual([
    ...CONVERSATION.map(() => "/v1/onboard/chat"),
    "/v1/onboard/chat",
    "/v1/onboard/profile",
  ]);
  expect(guide.filter((r) => r.authorization !== null || r.status !== 200)).toEqual([]);
  const call = seen.filter((r) => !r.path.startsWith("/v1/onboard/"));
  // The speech grant is asked for ahead of the call and again at its start.
  expect(call.map((r) => r.path).sort()).toEqual(["/v1/coach", "/v1/stt/token", "/v1/stt/token"]);
  const token = (await page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => k.startsWith("sb-"))!;
    return JSON.parse(localStorage.getItem(key)!).access_token as string;
  })) as string;
  expect(call.filter((r) => r.authorization !== `Bearer ${token}` || r.status !== 200)).toEqual([]);
});
