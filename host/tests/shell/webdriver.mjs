// A small W3C WebDriver client for WebKitWebDriver driving the real vocaro window.

import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import net from "node:net";

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

export class Driver {
  // `stderr`: a writable stream for the driver's and the app's diagnostic lines (default: ours).
  static async start(env, { stderr } = {}) {
    const port = await freePort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", stderr ? "pipe" : "inherit"] });
    if (stderr) proc.stderr.pipe(stderr, { end: false });
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) return new Driver(proc, base);
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    proc.kill();
    throw new Error("WebKitWebDriver did not start");
  }

  constructor(proc, base) {
    this.proc = proc;
    this.base = base;
    this.session = null;
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (json.value && json.value.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  async open(binary, args = []) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } },
    });
    this.session = value.sessionId;
    return value;
  }

  url() {
    return this.request("GET", `/session/${this.session}/url`);
  }

  // Runs `body` (an async function's source taking `host`) in the page and returns its JSON-able result.
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const host = window.__VOCARO_HOST__;
      (${body})(host, ...Array.from(arguments).slice(0, -1)).then(
        (value) => done({ ok: true, value }),
        (reason) => done({ ok: false, reason, type: typeof reason }));`;
    return this.request("POST", `/session/${this.session}/execute/async`, { script, args });
  }

  async waitFor(body, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const r = await this.run(body);
      if (r.ok && r.value) return r.value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${body}`);
      await sleep(100);
    }
  }

  // The processes the driver started (the app), by their parent.
  children() {
    const kids = [];
    for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
        if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === this.proc.pid) kids.push(Number(pid));
      } catch {
        // gone meanwhile
      }
    }
    return kids;
  }

  async close() {
    const apps = this.children();
    try {
      if (this.session) await this.request("DELETE", `/session/${this.session}`);
    } catch {
      // the window may already be gone
    }
    this.proc.kill();
    // A session that could not be deleted leaves the app running, and with it the test's output open.
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    for (let waited = 0; apps.some(alive) && waited < 10000; waited += 100) await sleep(100);
    for (const pid of apps.filter(alive)) process.kill(pid, "SIGKILL");
  }
}
