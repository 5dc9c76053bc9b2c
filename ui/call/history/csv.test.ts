import Papa from "papaparse";
import { describe, expect, it } from "vitest";
import { callsCsv, csvDate, exportFileName } from "./csv";
import { readSummary, type CallSummary } from "./records";

const at = new Date(2026, 11, 16, 9, 5).getTime();

function summary(fields: Record<string, unknown>): CallSummary {
  const s = readSummary({ id: "c1", startedAt: at, durationSec: 245, outcome: "booked", ...fields });
  if (!s) throw new Error("fixture is not a summary");
  return s;
}

/** The file read back by a real CSV reader, as a spreadsheet or a CRM import would. */
const readBack = (text: string) => {
  const parsed = Papa.parse<string[]>(text, { skipEmptyLines: false });
  expect(parsed.errors).toEqual([]);
  return parsed.data;
};

describe("the CSV export", () => {
  it("writes a header, one line per call, CRLF line ends and a byte-order mark", () => {
    const text = callsCsv([
      summary({
        business: "Bella Napoli",
        prospect: "Maria",
        note: "Demo Friday",
        talkRatio: { prospect: 58, user: 42 },
        agreed: "Thursday at two",
      }),
      summary({ id: "c2", durationSec: 3729, outcome: "lost" }),
    ]);
    expect(text.startsWith("\uFEFFDate,Duration,Contact,")).toBe(true);
    expect(text.endsWith("\r\n")).toBe(true);
    expect(text.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
    expect(readBack(text.slice(1)).slice(0, 3)).toEqual([
      ["Date", "Duration", "Contact", "Business", "Outcome", "Note", "Talk ratio", "Agreed next step"],
      ["2026-12-16 09:05", "0:04:05", "Maria", "Bella Napoli", "Booked", "Demo Friday", "58 / 42", "Thursday at two"],
      ["2026-12-16 09:05", "1:02:09", "", "", "Not now", "", "", ""],
    ]);
  });

  it.each([
    ["a comma", "Bring pricing, then demo", "Bring pricing, then demo"],
    ["quotes", 'She said "call me in May"', 'She said "call me in May"'],
    ["a line break", "Line one\nline two", "Line one\nline two"],
    ["CRLF inside", "one\r\ntwo", "one\r\ntwo"],
    ["non-ASCII", "Café Zoë — 東京 ✓", "Café Zoë — 東京 ✓"],
    ["a formula", '=HYPERLINK("http://evil","x")', '\'=HYPERLINK("http://evil","x")'],
    ["a plus", "+1 555 0100", "'+1 555 0100"],
    ["a minus", "-2+3", "'-2+3"],
    ["an at sign", "@SUM(A1:A9)", "'@SUM(A1:A9)"],
    ["a leading tab", "\t=1+1", "'\t=1+1"],
    ["a leading CR", "\r=1+1", "'\r=1+1"],
    ["a formula sign later on", "price = 5", "price = 5"],
    ["an apostrophe already", "'quoted", "'quoted"],
  ])("gives back a note with %s", (_, note, expected) => {
    const rows = readBack(callsCsv([summary({ note, business: "Acme", agreed: note })]).slice(1));
    expect(rows[1][5]).toBe(expected);
    expect(rows[1][7]).toBe(expected);
    expect(rows[1][3]).toBe("Acme");
    expect(rows).toHaveLength(3); // header, the call, and the empty piece after the last CRLF
  });

  it("neutralises a name too, after trimming it as the screen shows it", () => {
    const rows = readBack(callsCsv([summary({ prospect: "  =cmd|' /C calc'!A0 ", business: "@Acme, Inc." })]).slice(1));
    expect(rows[1].slice(2, 4)).toEqual(["'=cmd|' /C calc'!A0", "'@Acme, Inc."]);
  });

  it("writes the header alone for no calls", () => {
    expect(callsCsv([])).toBe("\uFEFFDate,Duration,Contact,Business,Outcome,Note,Talk ratio,Agreed next step\r\n");
  });

  it("dates in local time with two-digit parts, and names the file by the day", () => {
    expect(csvDate(new Date(2027, 0, 4, 7, 3).getTime())).toBe("2027-01-04 07:03");
    expect(exportFileName(new Date(2027, 0, 4, 23, 59))).toBe("vocaro-calls-2027-01-04.csv");
  });
});
