// Cold start of the desktop app to the page's first paint, and resident memory of the host plus its
// web processes once idle, over repeated launches under the current display; launched alternately with
// the floor, a bare GTK window with one web view in the same painting mode (host/bench/bare_webview),
// so both meet the same machine load. The ratios to the floor are the figures to watch (goal: 1.05).
//   scripts/with-display.sh node host/bench/startup.mjs <vocaro-exe> [runs=10] [bare_webview-exe]

import path from "node:path";
import { launch, summary } from "./launch.mjs";

const exe = process.argv[2];
const runs = Number(process.argv[3] ?? 10);
const bare = process.argv[4] ?? path.join(path.dirname(exe), "bench/bare_webview");

const of = { app: [], bare: [] };
for (let i = 0; i < runs; i++) {
  // Alternating which goes first keeps a warm-up or a load swing from favouring one of them.
  const order = i % 2 === 0 ? ["app", "bare"] : ["bare", "app"];
  for (const who of order) of[who].push(await launch(who === "app" ? exe : bare));
}
const figures = (rs) => ({
  firstPaintMs: summary(rs.map((r) => r.paint)),
  idleRssMiB: summary(rs.map((r) => r.rss)),
  idlePssMiB: summary(rs.map((r) => r.pss)),
});
const app = figures(of.app);
const floor = figures(of.bare);
console.log(
  JSON.stringify({
    runs,
    painting: "software (both)",
    app,
    bareWebView: floor,
    firstPaintRatio: +(app.firstPaintMs.median / floor.firstPaintMs.median).toFixed(2),
    idlePssRatio: +(app.idlePssMiB.median / floor.idlePssMiB.median).toFixed(2),
    processes: "each program + its WebKit web and network processes",
  }),
);
