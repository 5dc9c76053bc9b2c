// A call through `vocaro --headless` with real capture: a private PulseAudio with a "Call Speaker" sink
// (what the softphone plays, the prospect) and a virtual microphone fed by its own sink (the user).
// Known tones go into each, and a stand-in speech service names the tone and byte rate it hears.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { PrivatePulse, until } from "./private_pulse.mjs";

const build = process.env.VOCARO_BUILD_DIR;
// Another build of the host may stand in, such as the Windows one through a launcher that runs it under Wine.
const exe = process.env.VOCARO_EXE ?? path.join(build, "host/vocaro");
// Where the default output cannot be captured (Wine has no loopback), the runner chooses the endpoints a
// call captures ({"args": {"systemDevice": …}, "names": {"prospect": …}}: start_call's device arguments and
// the names the host then reports).
const chosen = JSON.parse(process.env.VOCARO_CALL_DEVICES ?? "{}");
const callDevices = chosen.args ?? {};
const deviceNames = { user: "Virtual Microphone", prospect: "Call Speaker", ...chosen.names };
const toneService = path.join(build, "host/audio/tests/tone_speech_service");
const pulse = new PrivatePulse();
const { env } = pulse;
const children = pulse.children;
const start = (cmd, args) => pulse.spawn(cmd, args);
let prospectTone, userTone;

before(async () => {
  await pulse.start();
  prospectTone = pulse.tone("prospect", 440, 20);
  userTone = pulse.tone("user", 1000, 20);
});

after(() => pulse.stop());

class Host {
  constructor() {
    this.proc = spawn(exe, ["--headless"], { env, stdio: ["pipe", "pipe", "pipe"] });
    children.push(this.proc);
    this.lines = [];
    this.stderr = "";
    this.proc.stderr.on("data", (d) => (this.stderr += d));
    readline.createInterface({ input: this.proc.stdout }).on("line", (l) => this.lines.push(JSON.parse(l)));
    this.next = 1;
  }
  async call(cmd, args) {
    const id = this.next++;
    this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    return until(() => this.lines.find((l) => l.id === id), cmd);
  }
  events(name) {
    return this.lines.filter((l) => l.event === name).map((l) => l.payload);
  }
  async end() {
    this.proc.stdin.end();
    return new Promise((res) => this.proc.on("exit", (code) => res(code)));
  }
}

test("list_audio_devices shows the sinks and sources by description with the defaults marked", async () => {
  const host = new Host();
  const reply = await host.call("list_audio_devices");
  assert.equal(reply.ok, true, reply.error);
  assert.deepEqual(reply.value.inputs, [{ name: "Virtual Microphone", is_default: true }]);
  assert.deepEqual(reply.value.outputs.map((o) => [o.name, o.is_default]).sort(), [["Call Speaker", true], ["Mic Feed", false]]);
  assert.equal(await host.end(), 0);
});

test("a call streams each side's own tone at 16 kHz mono, about 32,000 bytes a second, 20 to 40 ms a message", async () => {
  const portFile = path.join(pulse.root, "tone.port");
  start(toneService, [portFile]);
  const port = await until(() => existsSync(portFile) && Number(readFileSync(portFile, "utf8")), "tone service");
  start("paplay", ["-d", "call_speaker", prospectTone]);
  start("paplay", ["-d", "mic_feed", userTone]);

  const host = new Host();
  const started = await host.call("start_call", {
    config: { token: "test-token", websocketUrl: `ws://127.0.0.1:${port}/v1/listen`, params: { encoding: "linear16", sample_rate: "16000" } },
    ...callDevices,
  });
  assert.equal(started.ok, true, started.error);
  const heard = await until(() => {
    const t = host.events("vo:transcript");
    return t.length >= 2 ? t : null;
  }, "a result from each side", 30000);
  const stopped = await host.call("stop_call");
  assert.equal(stopped.ok, true);
  assert.equal(await host.end(), 0);

  const bySide = Object.fromEntries(heard.map((e) => [e.speaker, e.text]));
  assert.match(bySide.prospect ?? "", /^tone 440 rate \d+ messages \d+-\d+$/, host.stderr);
  assert.match(bySide.user ?? "", /^tone 1000 rate \d+ messages \d+-\d+$/, host.stderr);
  for (const text of Object.values(bySide)) {
    const [, rate, smallest, largest] = text.match(/rate (\d+) messages (\d+)-(\d+)/).map(Number);
    assert.ok(rate > 28000 && rate < 36000, `byte rate ${rate}`);
    // 640 bytes is 20 ms at 16 kHz mono: fewer, larger messages than the device's 10 ms packets.
    assert.ok(smallest >= 640 && largest <= 1280, `message sizes ${smallest}-${largest} bytes`);
  }
  assert.ok(host.stderr.includes(`[vo-diag] prospect using device: ${deviceNames.prospect}\n`), host.stderr);
  assert.ok(host.stderr.includes(`[vo-diag] user using device: ${deviceNames.user}\n`), host.stderr);
});

test("the sound server ending the microphone's stream mid-call: only the user's side fails, and is opened again", async () => {
  const portFile = path.join(pulse.root, "tone-fault.port");
  start(toneService, [portFile]);
  const port = await until(() => existsSync(portFile) && Number(readFileSync(portFile, "utf8")), "tone service");
  start("paplay", ["-d", "call_speaker", prospectTone]);
  start("paplay", ["-d", "mic_feed", userTone]);

  const host = new Host();
  const started = await host.call("start_call", { config: { token: "test-token", websocketUrl: `ws://127.0.0.1:${port}/v1/listen` }, ...callDevices });
  assert.equal(started.ok, true, started.error);
  await until(() => /user capture started/.test(host.stderr) && /prospect capture started/.test(host.stderr), "both sides capturing", 30000);

  // The user's recording stream is the one on the virtual microphone; the server kills it as it does a
  // stream whose device vanished with nowhere to move it.
  const pactl = (...args) => execFileSync("pactl", args, { env }).toString();
  const mic = pactl("list", "short", "sources").split("\n").map((l) => l.split("\t")).find((f) => f[1] === "virtual_mic")[0];
  const stream = await until(
    () => pactl("list", "short", "source-outputs").split("\n").map((l) => l.split("\t")).find((f) => f[1] === mic)?.[0],
    "the microphone's stream",
  );
  execFileSync("pacmd", ["kill-source-output", stream], { env });

  await until(() => /\[vocaro\] capture thread \(user\) failed: packet size: .*; opening it again/.test(host.stderr), "the user's side to fail", 30000);
  // Its device is still there: the side is opened again and its audio flows.
  await until(() => /\[vo-diag\] user capture restored after 1 failure/.test(host.stderr), "the user's side to be restored", 30000);
  const prospect = await until(() => host.events("vo:transcript").find((e) => e.speaker === "prospect"), "the prospect's audio", 30000);
  assert.match(prospect.text, /^tone 440 /);
  assert.doesNotMatch(host.stderr, /capture thread \(prospect\) failed/);
  assert.equal((await host.call("stop_call")).ok, true);
  assert.equal(await host.end(), 0);
});
