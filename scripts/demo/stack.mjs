// Everything a real call needs on one machine, started privately and stopped together: a PulseAudio
// daemon with a virtual call speaker and microphone, WebKitWebDriver, and the app itself in automation
// mode, which starts its own local coach and speech service as an installed copy does. Used by the
// scripted demo, the real-window journey test and the installed package's test.

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync, createWriteStream } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { PrivatePulse, until } from "../../host/tests/audio/private_pulse.mjs";
import { Driver } from "../../host/tests/shell/webdriver.mjs";
import { phoneChannel, synthesize } from "./speech.mjs";

export class Stack {
  // `log`: a file that receives every diagnostic line of the app and, when it ends, of its services
  // (owner-only: they carry pieces of transcripts); without it the app's lines go to standard error.
  // `app`: the executable to run (default: the build's); `env`: more environment for everything started.
  // `ownServices`: the stack starts the coach and the speech service itself on their fixed ports and the
  // app uses them (VOCARO_SERVICES_URL), so a test can keep one down or frozen for as long as it needs;
  // the app's own supervisor would bring it back at once.
  constructor(build, { log, app, env, ownServices = false } = {}) {
    this.build = build;
    this.app = app ?? path.join(build, "host/vocaro");
    this.pulse = new PrivatePulse();
    Object.assign(this.pulse.env, env ?? {});
    this.ownServices = ownServices;
    if (ownServices) this.pulse.env.VOCARO_SERVICES_URL = "http://127.0.0.1:8080";
    this.env = this.pulse.env;
    this.log = log ? createWriteStream(log, { flags: "a", mode: 0o600 }) : null;
  }

  // The app's data folder and its services' log file.
  get dataDir() {
    return path.join(this.env.XDG_DATA_HOME, "ai.nimbrel.vocaro");
  }
  get servicesLog() {
    return path.join(this.dataDir, "logs", "services.log");
  }

  async start() {
    await this.pulse.start();
    if (this.ownServices) {
      this.logs = { stt: "", coach: "" };
      this.services = {};
      await this.startSpeech();
      await this.startCoach();
    }
    this.driver = await Driver.start(this.env, this.log ? { stderr: this.log } : {});
    this.pulse.children.push(this.driver.proc);
    await this.driver.open(this.app);
    await this.driver.waitFor(async (host) => Boolean(host) && document.readyState === "complete");
  }

  // Starts the stack's own speech service ("stt") or coach ("coach"); its lines join the stack's log.
  startService(name) {
    const proc = this.pulse.spawn(path.join(this.build, `services/${name}/vocaro-${name}`), []);
    proc.stderr.on("data", (d) => {
      this.logs[name] += d;
      this.log?.write(d);
    });
    this.services[name] = proc;
    return proc;
  }

  // Starts the stack's own speech service and resolves once it listens: a port some other program holds
  // fails here, plainly, rather than as a call that hears nothing.
  async startSpeech() {
    const proc = this.startService("stt");
    await until(() => /listening on /.test(this.logs.stt) || proc.exitCode !== null, "the speech service", 30000);
    if (proc.exitCode !== null) throw new Error(`the speech service did not start: ${this.logs.stt.trim()}`);
  }

  // Starts the stack's own coach and resolves once it answers.
  async startCoach() {
    this.startService("coach");
    await until(async () => (await fetch("http://127.0.0.1:8080/v1/onboard/chat", { method: "OPTIONS" })).status < 500, "the coach");
  }

  // Sends a signal to one of the stack's own services: SIGSTOP freezes it with its connections open,
  // SIGCONT resumes it, SIGKILL ends it (resolving once it has gone).
  async signal(name, sig) {
    const proc = this.services[name];
    if (sig !== "SIGKILL") {
      proc.kill(sig);
      return;
    }
    const gone = new Promise((resolve) => proc.once("exit", resolve));
    proc.kill(sig);
    await gone;
  }

  // The status of the app's own services as the page gets it.
  async services() {
    const r = await this.driver.run(async (host) => JSON.parse(JSON.stringify(await host.invoke("local_services"))));
    if (!r.ok) throw new Error(`local_services failed: ${r.reason}`);
    return r.value;
  }

  // Speaks every [side, text] line ahead of time, so a call is not held up by the synthesiser. The files
  // are kept in `cache` (a folder that outlives the run) when given. The prospect is on the phone, as on a
  // real call: their lines pass through a telephone channel before they play on the call speaker
  // (VOCARO_DEMO_PHONE=0 plays them clean).
  prepare(lines, cache = path.join(this.pulse.root, "speech")) {
    this.spoken ??= new Map();
    for (const side of ["prospect", "user"]) {
      const texts = lines.filter(([s]) => s === side).map(([, t]) => t);
      const clean = synthesize(texts, side, cache, this.env);
      const phone = side === "prospect" && process.env.VOCARO_DEMO_PHONE !== "0";
      const files = phone ? phoneChannel(clean, this.env) : clean;
      files.forEach((file, i) => this.spoken.set(`${side}\n${texts[i]}`, file));
    }
  }

  // Speaks `text` with the side's Festival voice into the prospect's (call speaker) or the user's
  // (microphone) side and resolves when the audio has been played out, with the wall-clock time of that
  // moment.
  async say(side, text) {
    if (!this.spoken?.has(`${side}\n${text}`)) this.prepare([[side, text]]);
    const file = this.spoken.get(`${side}\n${text}`);
    const sink = side === "prospect" ? "call_speaker" : "mic_feed";
    const player = spawn("paplay", ["-d", sink, file], { env: this.env, stdio: "ignore" });
    await new Promise((res) => player.on("exit", res));
    return Date.now();
  }

  historyFiles() {
    const dir = path.join(this.env.XDG_DATA_HOME, "ai.nimbrel.vocaro", "history");
    try {
      return readdirSync(dir).filter((f) => f.endsWith(".json")).map((f) => path.join(dir, f));
    } catch {
      return [];
    }
  }

  async screenshot(file) {
    const png = await this.driver.request("GET", `/session/${this.driver.session}/screenshot`);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, Buffer.from(png, "base64"));
    return file;
  }

  async stop() {
    await this.driver?.close();
    // The services' lines are in the app's data folder, which goes with the private daemon's folder.
    if (this.log && existsSync(this.servicesLog)) this.log.write(readFileSync(this.servicesLog));
    await this.pulse.stop();
    await sleep(200);
    await new Promise((resolve) => (this.log ? this.log.end(resolve) : resolve()));
  }
}

export { until, readFileSync };
