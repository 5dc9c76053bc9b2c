// Makes the four shipped font files and their licence under public/fonts/ from the npm font packages.
// Runs before every build and dev start; skips the work when the outputs are newer than their sources.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(ui, "public", "fonts");
const geist = join(ui, "node_modules", "geist");
const inter = join(ui, "node_modules", "@fontsource-variable", "inter");

const copies = [
  ["Geist-Regular.woff2", join(geist, "dist/fonts/geist-sans/Geist-Regular.woff2")],
  ["Geist-Medium.woff2", join(geist, "dist/fonts/geist-sans/Geist-Medium.woff2")],
  ["Geist-SemiBold.woff2", join(geist, "dist/fonts/geist-sans/Geist-SemiBold.woff2")],
];
const interSource = join(inter, "files/inter-latin-opsz-normal.woff2");
const interTarget = join(out, "InterDisplay-Medium.woff2");
const licenceSources = [join(geist, "LICENSE.txt"), join(inter, "LICENSE")];
const licenceTarget = join(out, "OFL.txt");

const mtime = (path) => {
  try {
    return statSync(path).mtimeMs;
  } catch {
    return -1;
  }
};
const stale = (target, sources) => mtime(target) < Math.max(...sources.map(mtime));

mkdirSync(out, { recursive: true });
for (const [name, source] of copies) {
  if (stale(join(out, name), [source])) copyFileSync(source, join(out, name));
}

// Inter Display is Inter's variable font pinned at its largest optical size; fontTools does the pinning.
if (stale(interTarget, [interSource, fileURLToPath(import.meta.url)])) {
  const script = [
    "import sys",
    "from fontTools.ttLib import TTFont",
    "from fontTools.varLib.instancer import instantiateVariableFont",
    "font = TTFont(sys.argv[1])",
    "font = instantiateVariableFont(font, {'opsz': 32, 'wght': 500})",
    "font.flavor = 'woff2'",
    "font.save(sys.argv[2])",
  ].join("\n");
  execFileSync("/usr/bin/python3", ["-c", script, interSource, interTarget], { stdio: "inherit" });
}

// Both families are under the SIL Open Font License 1.1: one text with both copyright lines.
if (stale(licenceTarget, licenceSources)) {
  const [geistText, interText] = licenceSources.map((p) => readFileSync(p, "utf8"));
  const body = geistText.slice(geistText.indexOf("This Font Software"));
  const heading = (text) => text.slice(0, text.indexOf("This Font Software")).trim();
  writeFileSync(
    licenceTarget,
    `Geist (Regular, Medium, SemiBold):\n${heading(geistText)}\n\nInter Display (Medium):\n${heading(interText)}\n\n${body}`,
  );
}
