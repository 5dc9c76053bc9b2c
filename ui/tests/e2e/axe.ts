// Runs axe-core, the accessibility checker most audits use, inside the page, and judges its findings.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { expect, type Page } from "@playwright/test";

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

/** WCAG 2.0 and 2.1, levels A and AA, and axe's best practices. */
export const RULE_SETS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];

export interface Finding {
  rule: string;
  impact: string;
  help: string;
  /** One line per element: its selector and axe's summary of what is wrong. */
  nodes: string[];
}

/**
 * Checks the whole document as it is now. Inline scripts must be allowed (test.use({ bypassCSP: true }))
 * because axe is injected as one.
 */
export async function axeFindings(page: Page): Promise<Finding[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async (tags) => {
    type Node = { target: string[]; failureSummary?: string };
    type Violation = { id: string; impact?: string; help: string; nodes: Node[] };
    type Results = Record<"violations" | "passes" | "incomplete" | "inapplicable", Violation[]>;
    const axe = (window as unknown as { axe: { run(c: unknown, o: unknown): Promise<Results> } }).axe;
    const results = await axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
    // A misspelt rule set runs nothing and finds nothing; the sets above hold well over 50 rules.
    const ran = results.violations.length + results.passes.length + results.incomplete.length + results.inapplicable.length;
    if (ran < 50) throw new Error(`axe ran only ${ran} rules`);
    return results.violations.map((v) => ({
      rule: v.id,
      impact: v.impact ?? "unknown",
      help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${(n.failureSummary ?? "").replace(/\s+/g, " ").trim()}`),
    }));
  }, RULE_SETS);
}

/** Soft-asserts that `screen` has no finding of any impact, so one run lists every screen's findings. */
export async function expectAccessible(page: Page, screen: string) {
  const findings = await axeFindings(page);
  const readable = findings.map((f) => `${f.impact} ${f.rule} (${f.help})\n    ${f.nodes.join("\n    ")}`);
  expect.soft(readable, `accessibility findings on ${screen}`).toEqual([]);
}
