// Checks that a UI build holds exactly the files the host embeds: the page, two script bundles (the app
// and the deep-link module), one style sheet, four fonts and their licence.
import { readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";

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

const expected = [
  /^assets\/deepLinks-[\w-]+\.js$/,
  /^assets\/index-[\w-]+\.css$/,
  /^assets\/index-[\w-]+\.js$/,
  /^fonts\/Geist-Medium\.woff2$/,
  /^fonts\/Geist-Regular\.woff2$/,
  /^fonts\/Geist-SemiBold\.woff2$/,
  /^fonts\/InterDisplay-Medium\.woff2$/,
  /^fonts\/OFL\.txt$/,
  /^index\.html$/,
];
const unmatched = files.filter((f) => !expected.some((re) => re.test(f)));
const missing = expected.filter((re) => !files.some((f) => re.test(f)));
if (files.length !== expected.length || unmatched.length || missing.length) {
  console.error(`ui build in ${dir}: expected the nine embedded entries, found ${files.length}:`);
  for (const f of files) console.error(`  ${f}`);
  for (const re of missing) console.error(`  missing: ${re}`);
  process.exit(1);
}
console.log(`ui build in ${dir}: the nine entries`);
