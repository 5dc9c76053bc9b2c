// CPU of the host during a two-sided call with real capture (private PulseAudio, loopback stand-in
// speech service), beside two `parec` processes capturing the same sources in the same format with the
// host's 20 ms fragments, measured over the same seconds so both meet the same machine load; the ratio
// is the figure to watch (goal: at most 1.5). Then the share of it the call-health instruments take
// (level meters and health rules, `audio_health_bench`), beside the capture loops' own chunk work.
//   node host/bench/audio_cpu.mjs <build-dir> [seconds=60]

import { spawn, execFileSync } from "node:child_process";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { PrivatePulse, until } from "../tests/audio/private_pulse.mjs";

const build = process.argv[2] ?? "build/release";
const seconds = Number(process.argv[3] ?? 60);
const ticks = 100; // USER_HZ

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

// CPU ticks of each thread of a process, by thread name (threads of one name summed).
function threadTicks(pid) {
  const out = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
      out[name] = (out[name] ?? 0) + cpuTicks(`${pid}/task/${tid}`);
    } catch {
      // gone
    }
  }
  return out;
}

// Percent of one core each group of processes used over the same interval.
async function measure(groups) {
  const before = groups.map((pids) => pids.map(cpuTicks));
  const threadsBefore = threadTicks(groups[0][0]);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const threadsAfter = threadTicks(groups[0][0]);
  const byThread = Object.fromEntries(
    Object.entries(threadsAfter)
      .map(([name, t]) => [name, +((100 * (t - (threadsBefore[name] ?? 0))) / ticks / wall).toFixed(2)])
      .filter(([, pct]) => pct > 0),
  );
  return [
    ...groups.map((pids, g) => {
      const used = pids.map((p, i) => cpuTicks(p) - before[g][i]).reduce((a, b) => a + b, 0) / ticks;
      return (100 * used) / wall;
    }),
    byThread,
  ];
}

const pulse = new PrivatePulse();
await pulse.start();
try {
  const prospect = pulse.tone("prospect", 440, seconds * 2 + 30);
  const user = pulse.tone("user", 1000, seconds * 2 + 30);
  pulse.spawn("paplay", ["-d", "call_speaker", prospect]);
  pulse.spawn("paplay", ["-d", "mic_feed", user]);

  const portFile = path.join(pulse.root, "tone.port");
  pulse.spawn(path.join(build, "host/audio/tests/tone_speech_service"), [portFile]);
  const port = await until(() => existsSync(portFile) && Number(readFileSync(portFile, "utf8")), "tone service");

  const host = spawn(path.join(build, "host/vocaro"), ["--headless"], { env: pulse.env, stdio: ["pipe", "ignore", "ignore"] });
  pulse.children.push(host);
  host.stdin.write(JSON.stringify({ id: 1, cmd: "start_call", args: { config: { token: "t", websocketUrl: `ws://127.0.0.1:${port}/v1/listen` } } }) + "\n");
  const fmt = ["--format=s16le", "--rate=16000", "--channels=1", "--latency-msec=20"];
  const parecs = [
    pulse.spawn("parec", ["-d", "call_speaker.monitor", ...fmt], { stdio: ["ignore", "ignore", "ignore"] }),
    pulse.spawn("parec", ["-d", "virtual_mic", ...fmt], { stdio: ["ignore", "ignore", "ignore"] }),
  ];
  await sleep(3000);
  const [hostCpu, parecCpu, hostThreads] = await measure([[host.pid], parecs.map((p) => p.pid)]);
  host.stdin.end();

  const bench = JSON.parse(
    execFileSync(path.join(build, "host/bench/audio_health_bench"), ["--benchmark_format=json", "--benchmark_min_time=2"], {
      stdio: ["ignore", "pipe", "ignore"],
    }).toString(),
  );
  const percent = (name) => bench.benchmarks.find((b) => b.name === name).percent_of_one_core;
  const health = percent("BM_CallHealthPerCallSecond");
  const chunks = percent("BM_CaptureChunksPerCallSecond");

  console.log(
    JSON.stringify({
      seconds,
      hostPercentOfOneCore: +hostCpu.toFixed(2),
      parecPercentOfOneCore: +parecCpu.toFixed(2),
      ratio: +(hostCpu / parecCpu).toFixed(2),
      hostPercentByThread: hostThreads,
      healthPercentOfOneCore: +health.toFixed(4),
      healthToCaptureChunksRatio: +(health / chunks).toFixed(2),
    }),
  );
} finally {
  await pulse.stop();
}
