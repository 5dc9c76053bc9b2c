// The page and the native host agree on every name that crosses the bridge: a command the page calls that
// the host never registers fails only at run time, on a user's machine.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { Command, HostEvent } from "./facilities";

// Vitest runs from ui/.
const HOST = resolve(process.cwd(), "../host");

/** The host's own sources: tests and benchmarks register stand-ins of their own. */
function hostSources(dir = HOST): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "tests" || entry.name === "bench" ? [] : hostSources(path);
    return /\.(cpp|hpp)$/.test(entry.name) ? [readFileSync(path, "utf8")] : [];
  });
}

const sources = hostSources();
const matches = (pattern: RegExp) => new Set(sources.flatMap((text) => [...text.matchAll(pattern)].map((m) => m[1])));

// Commands are registered one by one (bridge.add, bridge.add_async) or through the facilities' small
// helpers for window actions and queries.
const registered = matches(/(?:\bbridge\.add(?:_async)?|\baction|\bquery)\(\s*"([a-z_]+)"/g);
// Window actions the host answers with a refusal, so a caller learns they are not allowed.
const refused = new Set(
  sources.flatMap((text) => {
    const table = /kRefused\{([^}]*)\}/.exec(text);
    return table ? [...table[1].matchAll(/"([a-z_]+)"/g)].map((m) => m[1]) : [];
  }),
);
const emitted = matches(/"(vo:[a-z-]+)"/g);

/** Registered for WebDriver tests and automation only; the page never calls them. */
const HOST_ONLY = [
  "automation_emit",
  "window_inner_size",
  "window_is_decorated",
  "window_is_focused",
  "window_is_minimized",
  "window_is_visible",
  "window_title",
];

const sorted = (names: Iterable<string>) => [...names].sort();

describe("bridge names", () => {
  it("finds the host's registrations where it looks for them", () => {
    // Guards the scan itself: a moved or renamed registration helper would otherwise pass as "no names".
    expect(registered.size).toBeGreaterThan(30);
    expect(refused).toContain("window_set_always_on_top");
    expect(registered).toContain("list_calls");
    expect(registered).toContain("update_check");
  });

  it("has the page call exactly the commands the host registers for it", () => {
    const forThePage = [...registered].filter((name) => !refused.has(name) && !HOST_ONLY.includes(name));
    expect(sorted(Object.values(Command))).toEqual(sorted(forThePage));
    for (const name of HOST_ONLY) expect(registered).toContain(name);
  });

  it("has the page listen for exactly the events the host emits", () => {
    expect(sorted(Object.values(HostEvent))).toEqual(sorted(emitted));
  });
});
