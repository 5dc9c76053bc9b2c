// Local-only mode (no sign-in secret) on an address other machines can reach: every path, the guide's
// included, refuses them. The other machine is a network namespace joined to this one by a veth pair.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { startServices } from "./services.mjs";

const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "pipe", "pipe"] }).toString();
const root = process.getuid?.() === 0 && (() => {
  try {
    ip("-V");
    return true;
  } catch {
    return false;
  }
})();

// Names and a /30 of our own, from the process id, so parallel runs never meet.
const id = process.pid;
const ns = `vo-coach-${id}`;
const hostIf = `voch${id % 100000}`;
const peerIf = `vocp${id % 100000}`;
const net = `10.232.${(id >> 6) & 255}`;
const hostAddr = `${net}.${(id & 63) * 4 + 1}`;
const peerAddr = `${net}.${(id & 63) * 4 + 2}`;

let services;
before(async () => {
  if (!root) return;
  ip("netns", "add", ns);
  ip("link", "add", hostIf, "type", "veth", "peer", "name", peerIf);
  ip("link", "set", peerIf, "netns", ns);
  ip("addr", "add", `${hostAddr}/30`, "dev", hostIf);
  ip("link", "set", hostIf, "up");
  ip("netns", "exec", ns, "ip", "addr", "add", `${peerAddr}/30`, "dev", peerIf);
  ip("netns", "exec", ns, "ip", "link", "set", peerIf, "up");
  services = await startServices({ coachArgs: ["--listen", `${hostAddr}:0`] });
});
after(async () => {
  await services?.stop();
  if (!root) return;
  try { ip("netns", "del", ns); } catch {}
  try { ip("link", "del", hostIf); } catch {}
});

test("a peer on another machine is refused on every path", { skip: !root && "needs root and iproute2 for a network namespace" }, async () => {
  // Asked from inside the namespace: the coach sees the namespace's address.
  const script = `
    const paths = ["/v1/stt/token", "/v1/coach", "/v1/onboard/chat", "/v1/onboard/profile"];
    const body = JSON.stringify({ profile: {}, transcript: [], messages: [] });
    const out = [];
    for (const p of paths) out.push((await fetch(${JSON.stringify(services.coachUrl)} + p, { method: "POST", headers: { "Content-Type": "application/json" }, body })).status);
    console.log(JSON.stringify(out));`;
  const remote = JSON.parse(execFileSync("ip", ["netns", "exec", ns, process.execPath, "--input-type=module", "-e", script]).toString());
  assert.deepEqual(remote, [403, 403, 403, 403], services.logs());
  await services.waitForLog(/local-only mode: requests from other machines are refused/);
  await services.waitForLog(/POST \/v1\/onboard\/profile refused: local-only mode serves loopback only/);
});
