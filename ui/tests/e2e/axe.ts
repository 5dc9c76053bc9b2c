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
    const ran =
      results.violations.length + results.passes.length + results.incomplete.length + results.inapplicable.length;
    if (ran < 50) throw new Error(`axe ran only ${ran} rules`);
    return results.violations.map((v) => ({
      rule: v.id,
      impact: v.impact ?? "unknown",
      help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${(n.failureSummary ?? "").replace(/\s+/g, " ").trim()}`),
    }));
  }, RULE_SETS);
}

/**
 * Placeholder text is text, but axe does not look at it: each visible field's placeholder colour against
 * the nearest opaque background behind the field must reach 4.5:1.
 */
export async function placeholderFindings(page: Page): Promise<Finding[]> {
  const nodes = await page.evaluate(() => {
    const channels = (css: string) => (css.match(/[\d.]+/g) ?? []).map(Number);
    const luminance = ([r, g, b]: number[]) => {
      const lin = (v: number) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const found: string[] = [];
    for (const field of document.querySelectorAll<HTMLElement>("input[placeholder], textarea[placeholder]")) {
      if (!field.checkVisibility()) continue;
      let behind: Element | null = field;
      while (behind && (channels(getComputedStyle(behind).backgroundColor)[3] ?? 1) < 1) behind = behind.parentElement;
      const bg = channels(behind ? getComputedStyle(behind).backgroundColor : "rgb(10, 11, 14)");
      const fg = channels(getComputedStyle(field, "::placeholder").color);
      const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      if (ratio < 4.5) found.push(`${field.getAttribute("placeholder")}: ${ratio.toFixed(2)}:1`);
    }
    return found;
  });
  return nodes.length
    ? [{ rule: "placeholder-contrast", impact: "serious", help: "Placeholder text must reach 4.5:1", nodes }]
    : [];
}

/** Soft-asserts that `screen` has no finding of any impact, so one run lists every screen's findings. */
export async function expectAccessible(page: Page, screen: string) {
  const findings = [...(await axeFindings(page)), ...(await placeholderFindings(page))];
  const readable = findings.map((f) => `${f.impact} ${f.rule} (${f.help})\n    ${f.nodes.join("\n    ")}`);
  expect.soft(readable, `accessibility findings on ${screen}`).toEqual([]);
}
