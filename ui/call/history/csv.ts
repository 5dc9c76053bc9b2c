// The calls shown in History as a CSV file for a CRM or a spreadsheet. Quoting follows RFC 4180, and a
// field a spreadsheet would run as a formula is prefixed with an apostrophe, since these files are opened
// in spreadsheets and a note or a name is whatever was typed or heard.
import { outcomeDisplay, type CallSummary } from "./records";

const HEADER = ["Date", "Duration", "Contact", "Business", "Outcome", "Note", "Talk ratio", "Agreed next step"];

// Spreadsheets read these first characters as the start of a formula (a tab or CR before one, too).
const FORMULA_START = /^[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\r\n]/;

/** One field as written: neutralised when it could run as a formula, quoted when it holds , " CR or LF. */
export function csvField(value: string): string {
  const safe = FORMULA_START.test(value) ? `'${value}` : value;
  return NEEDS_QUOTES.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** Local date and time, "2026-12-16 14:30": sorts as text and every spreadsheet reads it as a date. */
export function csvDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** Hours always written (0:04:05), so a spreadsheet reads a duration and never a time of day. */
function csvDuration(seconds: number): string {
  const total = Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0;
  return `${Math.floor(total / 3600)}:${pad(Math.floor((total % 3600) / 60))}:${pad(total % 60)}`;
}

export function csvRow(call: CallSummary): string[] {
  return [
    csvDate(call.startedAt),
    csvDuration(call.durationSec),
    call.prospect?.trim() ?? "",
    call.business?.trim() ?? "",
    outcomeDisplay(call.outcome).label,
    call.note ?? "",
    call.talkRatio ? `${call.talkRatio.prospect} / ${call.talkRatio.user}` : "",
    call.agreed ?? "",
  ];
}

/**
 * The whole file: a byte-order mark (without it spreadsheets read UTF-8 names as mojibake), the header and
 * one line per call, every line ending CRLF.
 */
export function callsCsv(calls: CallSummary[]): string {
  const lines = [HEADER, ...calls.map(csvRow)].map((fields) => fields.map(csvField).join(","));
  return `\uFEFF${lines.join("\r\n")}\r\n`;
}

export const exportFileName = (now: Date) =>
  `vocaro-calls-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.csv`;
