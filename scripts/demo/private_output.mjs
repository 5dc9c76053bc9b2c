// The demo's output (screenshots, the saved call, the summary and logs with pieces of the transcript) is
// for the user who ran it only, like the app's own files: folders 0700, files 0600.

import { chmodSync, lstatSync, mkdirSync, readdirSync } from "node:fs";
import path from "node:path";

// Makes `dir` (created if missing) and everything already in it owner-only, and sets this process's
// file mask so what it writes from now on is too. Main thread only (workers cannot change the mask).
export function privateOutput(dir) {
  process.umask(0o077);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  tighten(dir);
  return dir;
}

function tighten(p) {
  const st = lstatSync(p);
  if (st.isSymbolicLink()) return;
  if ((st.mode & 0o077) !== 0) chmodSync(p, st.mode & 0o700);
  if (st.isDirectory()) for (const name of readdirSync(p)) tighten(path.join(p, name));
}
