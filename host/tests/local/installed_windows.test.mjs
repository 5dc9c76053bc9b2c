// The installed Windows app under Wine: `vocaro.exe --headless` from the install folder starts its own
// coach and speech service, a call captures the private PulseAudio's call-speaker monitor through WASAPI,
// the prospect's line spoken with Festival's voice comes back as a transcript event, the coach answers it
// with a line to say, and a service killed mid-call is started again and coaches the next turn.
// scripts/tests.d/windows-installer.sh installs the app before and uninstalls it after.
//   VOCARO_EXE                a launcher that runs the installed vocaro.exe under Wine
//   VOCARO_WASAPI_PROBE       the build's wasapi_probe.exe, which names the endpoints Wine makes of the daemon's
//   VOCARO_INSTALL_DIR        the install folder, as Windows names it

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { HeadlessHost, PrivatePulse, speech, until } from "../audio/private_pulse.mjs";

const exe = process.env.VOCARO_EXE;
const installDir = process.env.VOCARO_INSTALL_DIR;
const wine = (...args) => execFileSync("/usr/lib/wine/wine64", args, { stdio: ["ignore", "pipe", "ignore"] }).toString();

// The Windows command lines of the processes Wine runs (each is a process of this machine too).
const wineCommandLines = () =>
  readdirSync("/proc")
    .filter((p) => /^\d+$/.test(p))
    .map((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, "utf8").replaceAll("\0", " ");
      } catch {
        return "";
      }
    });
const running = (program) => wineCommandLines().filter((c) => c.toLowerCase().includes(program.toLowerCase()));

// The id of each service process, from the host's "serving on ... (pid N)" lines, newest last.
const servingPids = (host, program) =>
  [...host.stderr.matchAll(new RegExp(`\\[vocaro\\] ${program} serving on 127\\.0\\.0\\.1:\\d+ \\(pid (\\d+)\\)`, "g"))].map(
    (m) => Number(m[1]),
  );

const ready = (s) => s?.coach?.state === "ready" && s?.speech?.state === "ready" && s.backendUrl;

test("the installed app starts its own services and coaches a call captured through WASAPI", async (t) => {
  const pulse = new PrivatePulse();
  await pulse.start();
  const host = new HeadlessHost(pulse, exe);
  try {
    const status = await until(async () => {
      const reply = await host.call("local_services");
      return ready(reply.value) ? reply.value : null;
    }, "both services serving", 90000);
    // Started by the app, from its install folder, and watched: one process each so far.
    assert.equal(servingPids(host, "vocaro-coach").length, 1, host.stderr);
    assert.equal(servingPids(host, "vocaro-stt").length, 1, host.stderr);
    for (const program of ["vocaro-coach.exe", "vocaro-stt.exe"]) {
      assert.equal(running(`${installDir}\\${program}`).length, 1, wineCommandLines().join("\n"));
    }

    const post = (path, body) =>
      fetch(status.backendUrl + path, {
        method: "POST",
        headers: { "Content-Type": "application/json", "x-vocaro-key": status.key },
        body: JSON.stringify(body),
      });
    // A request without this launch's key is refused.
    const stranger = await fetch(status.backendUrl + "/v1/stt/token", { method: "POST", body: "{}" });
    assert.equal(stranger.status, 401);

    const token = await post("/v1/stt/token", {});
    assert.equal(token.status, 200);
    const config = await token.json();
    // Wine cannot capture a playback device by loopback: the call captures the call speaker's monitor, by
    // the endpoint id Wine gives it.
    const endpoints = execFileSync("/usr/lib/wine/wine64", [process.env.VOCARO_WASAPI_PROBE, "--ids"], {
      env: pulse.env,
      stdio: ["ignore", "pipe", "ignore"],
    }).toString();
    const monitor = endpoints
      .split(/\r?\n/)
      .map((l) => l.split("\t"))
      .find((f) => f[0] === "capture" && f[2] === "Monitor of Call Speaker")?.[1];
    assert.ok(monitor, endpoints);
    const started = await host.call("start_call", {
      config,
      systemDevice: monitor,
      micDevice: "Virtual Microphone",
    });
    assert.equal(started.ok, true, started.error);

    const turns = [];
    // The prospect says `line`: its final transcript, then the coach's answer to the call so far.
    const prospectSays = async (name, line, expected) => {
      const before = host.events("vo:transcript").length;
      const file = speech(pulse, name, line);
      execFileSync("paplay", ["-d", "call_speaker", file], { env: pulse.env });
      const heard = await until(() => {
        const finals = host.events("vo:transcript").slice(before).filter((e) => e.speaker === "prospect" && e.isFinal);
        const text = finals.map((e) => e.text).join(" ");
        return expected.test(text) ? text : null;
      }, `the prospect's "${line}" as a transcript`, 60000);
      turns.push({ speaker: "prospect", text: heard });
      const reply = await post("/v1/coach", {
        profile: { firstName: "Sam", businessName: "Acme Roofing", offer: { productType: "roof repairs" } },
        transcript: turns,
      });
      assert.equal(reply.status, 200);
      const text = (await reply.text()).split("\n<<<CUE>>>")[0].trim();
      t.diagnostic(`"${heard}" → "${text}"`);
      assert.ok(text.length > 10, text);
      return text;
    };
    await prospectSays("price", "Honestly, the price sounds too high for us right now.", /price/);

    // Each service killed mid-call (as Task Manager or a crash would): started again on the same address,
    // and the next turn is transcribed and coached.
    for (const [program, name, line, expected] of [
      ["vocaro-stt", "again", "We already have a company that does our roof.", /company|roof/],
      ["vocaro-coach", "later", "Can you send me something by email instead?", /email|send/],
    ]) {
      const pid = servingPids(host, program).at(-1);
      wine("taskkill", "/F", "/PID", String(pid));
      await until(() => servingPids(host, program).length >= 2 && servingPids(host, program).at(-1) !== pid, `${program} started again`, 60000);
      const again = await until(async () => {
        const reply = await host.call("local_services");
        return ready(reply.value) ? reply.value : null;
      }, "both services serving again", 60000);
      assert.equal(again.backendUrl, status.backendUrl);
      await prospectSays(name, line, expected);
    }
    assert.equal((await host.call("stop_call")).ok, true);
  } finally {
    const code = await host.end();
    assert.equal(code, 0, host.stderr);
    await pulse.stop();
  }
  // The services ended with the app.
  await until(() => running("vocaro-coach.exe").length + running("vocaro-stt.exe").length === 0, "the services to end with the app", 15000);
});

test("an app killed outright takes its services with it", async () => {
  const pulse = new PrivatePulse();
  await pulse.start();
  const host = new HeadlessHost(pulse, exe);
  try {
    await until(async () => ready((await host.call("local_services")).value), "both services serving", 90000);
    assert.equal(running("vocaro-stt.exe").length, 1);
    // As Task Manager's "End task" does: no chance to end them itself; the Job object's last handle closes.
    wine("taskkill", "/F", "/IM", "vocaro.exe");
    await until(() => running("vocaro-coach.exe").length + running("vocaro-stt.exe").length === 0, "the services to end with the app", 15000);
  } finally {
    host.proc.kill("SIGKILL");
    await pulse.stop();
  }
});
