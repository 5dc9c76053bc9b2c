// The call's audio health through the real capture path: a private PulseAudio, Festival's natural voice
// for both people, and `vocaro --headless` reporting "vo:audio-level" and "vo:audio-health".
//   silent: the call app plays into another output than the one captured;
//   echo:   no headphones: the microphone hears the call speaker;
//   ok:     headphones, the right devices;
//   a changed output: the system default changes mid-call and the prospect's capture follows it;
//   lost: the microphone's device is removed from the sound server mid-call, then comes back.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { PrivatePulse, HeadlessHost, until, concat, conversation, speakersInto } from "./private_pulse.mjs";

const build = process.env.VOCARO_BUILD_DIR;
const exe = path.join(build, "host/vocaro");
const pulse = new PrivatePulse();
let port;
let prospectTrack, userTrack, prospectSpeech;

/**
 * When a track has played `seconds` of speech as the health rules count it (20 ms bins at or above
 * -50 dBFS): the seconds from the track's start at which that much had been heard.
 */
function speechTimeline(file) {
  const pcm = execFileSync("sox", [file, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed", "-"], { maxBuffer: 1 << 26 });
  const bins = [];
  for (let at = 0; at + 640 <= pcm.length; at += 640) {
    let sum = 0;
    for (let i = at; i < at + 640; i += 2) sum += pcm.readInt16LE(i) ** 2;
    bins.push(10 * Math.log10(sum / 320 / 32768 ** 2 + 1e-20) >= -50);
  }
  return (seconds) => {
    let heard = 0;
    for (const [i, speaking] of bins.entries()) if (speaking && (heard += 0.02) >= seconds - 1e-9) return (i + 1) * 0.02;
    return Infinity;
  };
}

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
  ({ prospect: prospectTrack, user: userTrack } = conversation(pulse));
  prospectSpeech = speechTimeline(prospectTrack);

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
  // Small buffers keep the server's timing steady, so an echo path keeps its delay.
  const players = plays.map(([sink, file]) => pulse.spawn("paplay", ["--latency-msec=20", "-d", sink, file]));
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

test("no headphones: the microphone hears the call, and the user side is echo after 3 s of prospect speech", async () => {
  // One server-side path from the call speaker into the microphone, 20 dB down: a laptop's speakers.
  const loopback = await speakersInto(pulse, "call_speaker", "mic_feed", 20, 30);
  let c;
  try {
    c = await call([
      ["call_speaker", prospectTrack],
      ["mic_feed", userTrack],
    ]);
    const echo = await until(() => c.host.events("vo:audio-health").find((e) => e.speaker === "user"), "user echo", 45000);
    await hangUp(c);
    assert.equal(echo.state, "echo", c.host.stderr);
    // Never before 3 s of the prospect's speech have played; under load it may take a while longer,
    // but well within the prospect's first 6 s of speech.
    const after = (echo.receivedAt - c.t0) / 1000;
    assert.ok(after >= prospectSpeech(3), `echo after ${after} s, 3 s of speech by ${prospectSpeech(3)} s`);
    assert.ok(after < prospectSpeech(6) + 3, `echo after ${after} s, 6 s of speech by ${prospectSpeech(6)} s`);
    assert.deepEqual(c.host.events("vo:audio-health").map((e) => `${e.speaker} ${e.state}`), ["user echo"]);
    assert.match(c.host.stderr, /\[vo-diag\] user audio health: echo \(correlation (0\.[6-9]\d|1\.00)\)/);
  } finally {
    execFileSync("pactl", ["unload-module", String(loopback)], { env: pulse.env });
  }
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

test("the microphone's device is removed mid-call: the user side is lost, and ok once it is back", async () => {
  const pactl = (...args) => execFileSync("pactl", args, { env: pulse.env }).toString();
  const micModule = () => {
    const [index, , argument] = pactl("list", "short", "modules")
      .split("\n")
      .map((l) => l.split("\t"))
      .find(([, name, args]) => name === "module-remap-source" && args?.includes("source_name=virtual_mic"));
    return { index, argument };
  };
  const longUser = concat(pulse, "user-lost", [userTrack, userTrack]);
  const c = await call([
    ["call_speaker", prospectTrack],
    ["mic_feed", longUser],
  ]);
  try {
    await until(() => c.host.events("vo:audio-level").some((l) => l.user > -40), "the user heard");
    const { index, argument } = micModule();
    pactl("unload-module", String(index));
    const removed = Date.now();
    const lost = await until(() => c.host.events("vo:audio-health").find((e) => e.speaker === "user"), "user lost", 10000);
    assert.equal(lost.state, "lost", c.host.stderr);
    assert.ok(lost.receivedAt - removed < 2000, `lost ${lost.receivedAt - removed} ms after the removal`);
    // Away for a few reopenings; meanwhile the user side is only lost, never silent.
    await sleep(3000);
    assert.deepEqual(c.host.events("vo:audio-health").map((e) => `${e.speaker} ${e.state}`), ["user lost"]);
    pactl("load-module", "module-remap-source", argument); // pactl joins its arguments as the server reads them
    const back = Date.now();
    const ok = await until(() => c.host.events("vo:audio-health").find((e) => e.speaker === "user" && e.state === "ok"), "user ok", 15000);
    // The longest wait between reopenings is 5 s.
    assert.ok(ok.receivedAt - back < 7000, `ok ${ok.receivedAt - back} ms after the device came back`);
    await until(() => c.host.events("vo:audio-level").slice(-4).some((l) => l.user > -40), "the user heard again");
  } finally {
    await hangUp(c);
  }
  assert.deepEqual(c.host.events("vo:audio-health").map((e) => `${e.speaker} ${e.state}`), ["user lost", "user ok"]);
  assert.match(c.host.stderr, /\[vocaro\] capture thread \(user\) failed: packet size: device removed: moved to the playback monitor /);
  assert.match(c.host.stderr, /\[vo-diag\] user capture restored after \d+ failures?/);
});
