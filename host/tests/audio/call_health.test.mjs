// The call's audio health through the real capture path: a private PulseAudio, Festival's natural voice
// for both people, and `vocaro --headless` reporting "vo:audio-level" and "vo:audio-health".
//   silent: the call app plays into another output than the one captured;
//   ok:     headphones, the right devices;
//   a changed output: the system default changes mid-call and the prospect's capture follows it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { PrivatePulse, HeadlessHost, until, speech, silence, concat, duration } from "./private_pulse.mjs";

const build = process.env.VOCARO_BUILD_DIR;
const exe = path.join(build, "host/vocaro");
const pulse = new PrivatePulse();
let port;
let prospectTrack, userTrack;

const PROSPECT = [
  "Hello, this is Maria at Bella Napoli. How can I help you today?",
  "We already work with a supplier for our bread, and honestly the price sounds too high for us right now.",
  "I suppose you could send me an email with the details, and I will have a look next week.",
  "We are a small place, twelve tables, and most evenings are busy from six until ten.",
];
const USER = [
  "Hi Maria, it's Sam from Pixel Bakery, thanks for picking up.",
  "That makes sense. What would make it worth switching for you?",
  "Great, I will send it this afternoon. Is this the best address?",
  "Perfect, I will keep it short. Talk soon.",
];

before(async () => {
  await pulse.start();
  for (const [name, description] of [
    ["other_speaker", "Other\\ Speaker"],
    ["spare_speaker", "Spare\\ Speaker"],
  ]) {
    execFileSync("pactl", ["load-module", "module-null-sink", `sink_name=${name}`, `sink_properties=device.description="${description}"`], {
      env: pulse.env,
    });
  }
  // Turn-taking: each person's track is their lines with the other's lines as silence between.
  const p = PROSPECT.map((text, i) => speech(pulse, `prospect-${i}`, text));
  const u = USER.map((text, i) => speech(pulse, `user-${i}`, text, -400));
  const prospectParts = [];
  const userParts = [];
  p.forEach((pFile, i) => {
    prospectParts.push(pFile);
    userParts.push(silence(pulse, `gap-p${i}`, duration(pFile) + 0.4));
    userParts.push(u[i]);
    prospectParts.push(silence(pulse, `gap-u${i}`, duration(u[i]) + 0.4));
  });
  prospectTrack = concat(pulse, "prospect-track", prospectParts);
  userTrack = concat(pulse, "user-track", userParts);

  const portFile = path.join(pulse.root, "tone.port");
  pulse.spawn(path.join(build, "host/audio/tests/tone_speech_service"), [portFile]);
  port = await until(() => existsSync(portFile) && Number(readFileSync(portFile, "utf8")), "stand-in speech service");
});

after(() => pulse.stop());

/** Starts a call, then plays the two tracks as `plays` says; answers the host and the call's start time. */
async function call(plays) {
  const host = new HeadlessHost(pulse, exe);
  const started = await host.call("start_call", { config: { token: "t", websocketUrl: `ws://127.0.0.1:${port}/v1/listen` } });
  assert.equal(started.ok, true, started.error);
  const t0 = Date.now();
  const players = plays.map(([sink, file, volume = 1]) =>
    pulse.spawn("paplay", ["-d", sink, `--volume=${Math.round(65536 * volume)}`, file]),
  );
  return { host, t0, players };
}

async function hangUp({ host, players }) {
  for (const p of players) p.kill("SIGKILL");
  assert.equal((await host.call("stop_call")).ok, true);
  assert.equal(await host.end(), 0);
}

const loudest = (levels, side) => Math.max(...levels.map((l) => l[side]));

test("a call played into another output than the captured one: the prospect is silent after 20 s", async () => {
  const c = await call([
    ["other_speaker", prospectTrack],
    ["mic_feed", userTrack],
  ]);
  const silent = await until(() => c.host.events("vo:audio-health").find((e) => e.speaker === "prospect"), "prospect silent", 40000);
  await hangUp(c);
  const after = (silent.receivedAt - c.t0) / 1000;
  assert.equal(silent.state, "silent", c.host.stderr);
  assert.ok(after >= 19.5 && after < 26, `silent after ${after} s`);
  assert.deepEqual(c.host.events("vo:audio-health").map((e) => `${e.speaker} ${e.state}`), ["prospect silent"]);
  const levels = c.host.events("vo:audio-level");
  assert.ok(loudest(levels, "prospect") < -70, `prospect peaked at ${loudest(levels, "prospect")} dBFS`);
  assert.ok(loudest(levels, "user") > -40, `user peaked at ${loudest(levels, "user")} dBFS`);
  assert.match(c.host.stderr, /\[vo-diag\] prospect audio health: silent/);
});

test("headphones and the right devices: levels four times a second and no health notice", async () => {
  const c = await call([
    ["call_speaker", prospectTrack],
    ["mic_feed", userTrack],
  ]);
  await sleep(24000);
  const seconds = (Date.now() - c.t0) / 1000;
  await hangUp(c);
  assert.deepEqual(c.host.events("vo:audio-health"), [], c.host.stderr);
  const levels = c.host.events("vo:audio-level");
  assert.ok(levels.length >= seconds * 3 && levels.length <= seconds * 4 + 2, `${levels.length} levels in ${seconds} s`);
  for (const l of levels) {
    assert.deepEqual(Object.keys(l).slice(0, 2), ["user", "prospect"]);
    for (const side of ["user", "prospect"]) assert.ok(l[side] >= -100 && l[side] <= 0 && Number.isInteger(Math.round(l[side] * 10)));
  }
  assert.ok(loudest(levels, "prospect") > -40 && loudest(levels, "user") > -40, JSON.stringify(levels.slice(-8)));
});

test("the default output changes mid-call: the capture follows it and the twenty seconds start again", async () => {
  const pactl = (...args) => execFileSync("pactl", args, { env: pulse.env });
  const longProspect = concat(pulse, "prospect-long", [prospectTrack, prospectTrack]);
  const longUser = concat(pulse, "user-long", [userTrack, userTrack]);
  const c = await call([
    ["other_speaker", longProspect],
    ["mic_feed", longUser],
  ]);
  try {
    // Captured on the default, "Call Speaker", while the call plays elsewhere; at 8 s the system's
    // default moves to "Spare Speaker", as silent.
    await until(() => c.host.events("vo:audio-level").length >= 4, "levels");
    await until(() => Date.now() - c.t0 >= 8000, "8 s into the call", 20000);
    pactl("set-default-sink", "spare_speaker");
    const moved = Date.now();
    await until(() => c.host.stderr.includes("[vo-diag] prospect device changed: spare_speaker.monitor"), "the move", 10000);
    const silent = await until(() => c.host.events("vo:audio-health").find((e) => e.speaker === "prospect"), "prospect silent", 40000);
    const after = (silent.receivedAt - moved) / 1000;
    assert.equal(silent.state, "silent", c.host.stderr);
    assert.ok(after >= 19.5 && after < 26, `silent ${after} s after the change`);
    // The user then sets the output the call app plays through: the prospect is heard again.
    pactl("set-default-sink", "other_speaker");
    const fixed = Date.now();
    const heard = await until(() => c.host.events("vo:audio-health").find((e) => e.speaker === "prospect" && e.state === "ok"), "prospect ok", 20000);
    assert.ok(heard.receivedAt >= fixed, "ok only after the fix");
  } finally {
    await hangUp(c);
  }
  assert.deepEqual(c.host.events("vo:audio-health").map((e) => `${e.speaker} ${e.state}`), ["prospect silent", "prospect ok"]);
  assert.match(c.host.stderr, /\[vo-diag\] prospect device changed: other_speaker\.monitor/);
});
