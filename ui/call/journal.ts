// The live call's journal on the host, and reading back the one a crash left. Every turn and cue is
// written as it is committed, so a crash or a power cut loses none of them; the host flushes each entry
// to the disk before it answers.
import * as host from "../shell/host";
import type { RecoveredCallData } from "../shell/host";
import { useLiveCall, type Cue, type LiveCallData, type Turn } from "./liveCallStore";

/** A journal name no other call uses: the start time and a random part. */
export const journalId = (startedAt: number, random = Math.random) =>
  `call-${startedAt}-${Math.floor(random() * 1_000_000_000).toString(36)}`;

/**
 * Opens the call's journal and writes each turn and cue the store commits from now on (a revised cue
 * again, at its place). Answers the function that stops writing; the journal stays on the host.
 */
export function journalCall(id: string, startedAt: number, owner: string | null): () => void {
  let warned = false;
  const warn = (err: unknown) => {
    // A full disk fails every write; one line says so.
    if (!warned) console.warn("[call] couldn't keep the call's journal:", host.describeError(err));
    warned = true;
  };
  void host.openCallJournal(id, startedAt, owner).catch(warn);
  let turns: readonly Turn[] = [];
  let cues: readonly Cue[] = [];
  const write = (s: Pick<LiveCallData, "turns" | "cues">) => {
    // Committed entries keep their identity, so only new or replaced ones are written.
    if (s.turns !== turns) {
      s.turns.forEach((t, i) => {
        if (t !== turns[i]) void host.appendCallJournal(id, "turn", i, toTurn(t)).catch(warn);
      });
      turns = s.turns;
    }
    if (s.cues !== cues) {
      s.cues.forEach((c, i) => {
        if (c !== cues[i]) void host.appendCallJournal(id, "cue", i, { ...c }).catch(warn);
      });
      cues = s.cues;
    }
  };
  write(useLiveCall.getState());
  return useLiveCall.subscribe(write);
}

const toTurn = ({ id, speaker, text, at }: Turn): Turn => ({ id, speaker, text, at });

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

/** The journal's turns that are whole turns, in order; anything else (a hand-edited file) is left out. */
export function recoveredTurns(values: readonly unknown[]): Turn[] {
  return values.flatMap((v, i): Turn[] => {
    if (!isRecord(v) || (v.speaker !== "user" && v.speaker !== "prospect") || typeof v.text !== "string") return [];
    if (typeof v.at !== "number" || !Number.isFinite(v.at) || v.at < 0) return [];
    return [{ id: typeof v.id === "string" ? v.id : `r${i}`, speaker: v.speaker, text: v.text, at: v.at }];
  });
}

export function recoveredCues(values: readonly unknown[]): Cue[] {
  return values.flatMap((v): Cue[] => {
    if (!isRecord(v) || typeof v.trigger !== "string" || typeof v.line !== "string") return [];
    return [
      typeof v.technique === "string"
        ? { trigger: v.trigger, line: v.line, technique: v.technique }
        : { trigger: v.trigger, line: v.line },
    ];
  });
}

/** The ended call the store holds for the recap, from a journal: it lasted until its last turn. */
export function recoveredCall(
  found: RecoveredCallData,
): Pick<LiveCallData, "startedAt" | "endedAt" | "turns" | "cues"> {
  const turns = recoveredTurns(found.turns);
  const last = turns.reduce((m, t) => Math.max(m, t.at), 0);
  return { startedAt: found.startedAt, endedAt: found.startedAt + last, turns, cues: recoveredCues(found.cues) };
}

/** "Recovered a call from 10:42 that ended unexpectedly", in the user's clock. */
export function recoveredNotice(startedAt: number, locale?: string): string {
  const time = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(startedAt);
  return `Recovered a call from ${time} that ended unexpectedly`;
}
