// Checks that a UI build holds exactly the files the host embeds and that the page can reach all of them:
// the page, its entry script and style sheet, the chunks loaded on demand (later screens, the hosted
// sign-in client, the deep-link module), four fonts and their licence. Every script or style sheet in
// assets/ must be named by the page or by another of them, and every one they name must be there; the
// hosted sign-in client must not be among what the entry script loads before the first screen.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { basename, join, relative } from "node:path";

const dir = process.argv[2] ?? "dist";
const files = [];
const walk = (d) => {
  for (const name of readdirSync(d)) {
    const p = join(d, name);
    if (statSync(p).isDirectory()) walk(p);
    else files.push(relative(dir, p).split("\\").join("/"));
  }
};
walk(dir);
files.sort();

const problems = [];
const fixed = [
  "fonts/Geist-Medium.woff2",
  "fonts/Geist-Regular.woff2",
  "fonts/Geist-SemiBold.woff2",
  "fonts/InterDisplay-Medium.woff2",
  "fonts/OFL.txt",
  "index.html",
];
for (const f of fixed) if (!files.includes(f)) problems.push(`missing: ${f}`);

const chunk = /^assets\/[A-Za-z][\w-]*-[\w-]{8}\.(js|css)$/;
const assets = files.filter((f) => f.startsWith("assets/"));
for (const f of files) {
  if (!fixed.includes(f) && !chunk.test(f)) problems.push(`unexpected file: ${f}`);
}

// What each text names: hashed script and style sheet file names.
const named = (text) => new Set([...text.matchAll(/[A-Za-z][\w-]*-[\w-]{8}\.(?:js|css)/g)].map((m) => m[0]));
const html = readFileSync(join(dir, "index.html"), "utf8");
const entry = [...html.matchAll(/src="\/(assets\/index-[\w-]{8}\.js)"/g)].map((m) => m[1]);
if (entry.length !== 1) problems.push(`the page should load one entry script, found ${entry.length}`);
if (!/href="\/assets\/index-[\w-]{8}\.css"/.test(html)) problems.push("the page loads no style sheet");

const reached = new Set();
const queue = [...named(html)];
while (queue.length) {
  const name = queue.pop();
  if (reached.has(name)) continue;
  reached.add(name);
  if (!assets.includes(`assets/${name}`)) {
    problems.push(`named but not built: ${name}`);
    continue;
  }
  queue.push(...named(readFileSync(join(dir, "assets", name), "utf8")));
}
for (const f of assets) if (!reached.has(basename(f))) problems.push(`built but never loaded: ${f}`);

for (const kind of ["supabase", "deepLinks", "HistoryScreen", "SettingsView", "RecapDialog"]) {
  if (!assets.some((f) => f.startsWith(`assets/${kind}-`) && f.endsWith(".js"))) {
    problems.push(`missing the on-demand chunk ${kind}`);
  }
}
if (entry.length === 1) {
  // Static imports are what the entry needs before it runs; dynamic ones wait until they are used.
  const text = readFileSync(join(dir, entry[0]), "utf8");
  if (/(?:from|import)\s*["']\.\/supabase-/.test(text)) problems.push("the entry script loads the sign-in client");
}

if (problems.length) {
  console.error(`ui build in ${dir}: ${files.length} files, not what the host embeds:`);
  for (const f of files) console.error(`  ${f}`);
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
console.log(`ui build in ${dir}: ${files.length} files, every chunk reachable from the page`);
