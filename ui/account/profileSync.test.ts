import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const client = vi.hoisted(() => ({ current: null as unknown }));
vi.mock("./auth", () => ({ authClient: () => client.current }));

import { fetchProfile, saveProfile } from "./profileSync";

/** A table whose every call chain ends in `outcome` (a value to resolve or an error to throw). */
function table(outcome: { resolve?: unknown; reject?: unknown }) {
  const calls: [string, unknown[]][] = [];
  const end = () => (outcome.reject ? Promise.reject(outcome.reject) : Promise.resolve(outcome.resolve));
  const chain: Record<string, (...args: unknown[]) => unknown> = {};
  for (const name of ["upsert", "select", "eq", "maybeSingle"]) {
    chain[name] = (...args: unknown[]) => {
      calls.push([name, args]);
      return name === "upsert" || name === "maybeSingle" ? end() : chain;
    };
  }
  client.current = { from: (t: string) => (calls.push(["from", [t]]), chain) };
  return calls;
}

let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  error = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  error.mockRestore();
  client.current = null;
});

const profile = { firstName: "Sam", schemaVersion: 1, completedAt: "2026-01-01T00:00:00.000Z" };

describe("profile sync", () => {
  it("upserts one row per user with the four columns", async () => {
    const calls = table({ resolve: { error: null } });
    expect(await saveProfile("u1", profile)).toBe(true);
    expect(calls).toEqual([
      ["from", ["onboarding_profiles"]],
      [
        "upsert",
        [
          { user_id: "u1", schema_version: 1, profile, completed_at: "2026-01-01T00:00:00.000Z" },
          { onConflict: "user_id" },
        ],
      ],
    ]);
  });

  it("reads the user's profile column, at most one row", async () => {
    const calls = table({ resolve: { data: { profile }, error: null } });
    expect(await fetchProfile("u1")).toEqual({ ok: true, profile });
    expect(calls.slice(1)).toEqual([
      ["select", ["profile"]],
      ["eq", ["user_id", "u1"]],
      ["maybeSingle", []],
    ]);
  });

  it.each([
    {
      op: "save",
      outcome: { resolve: { error: { message: "denied" } } },
      line: "[profileSync] upsert failed:",
      want: false,
    },
    { op: "save", outcome: { reject: new Error("offline") }, line: "[profileSync] upsert threw:", want: false },
    {
      op: "fetch",
      outcome: { resolve: { data: null, error: { message: "denied" } } },
      line: "[profileSync] fetch failed:",
      want: { ok: false },
    },
    { op: "fetch", outcome: { reject: new Error("offline") }, line: "[profileSync] fetch threw:", want: { ok: false } },
  ])("a failed $op logs '$line' and gives $want", async ({ op, outcome, line, want }) => {
    table(outcome);
    expect(await (op === "save" ? saveProfile("u1", profile) : fetchProfile("u1"))).toEqual(want);
    expect(error.mock.calls.map((c: unknown[]) => c[0])).toEqual([line]);
  });

  it("does nothing in local-only mode and finds no profile", async () => {
    client.current = null;
    expect(await saveProfile("u1", profile)).toBe(true);
    expect(await fetchProfile("u1")).toEqual({ ok: true, profile: null });
    expect(error).not.toHaveBeenCalled();
  });

  it("gives none when the user has no row", async () => {
    table({ resolve: { data: null, error: null } });
    expect(await fetchProfile("u1")).toEqual({ ok: true, profile: null });
  });
});
