// The soft two-tone cue played when a new line is ready.

interface Tone {
  frequency: number;
  start: number;
  length: number;
  peak: number;
}

export const CHIME_TONES: readonly Tone[] = [
  { frequency: 1318.51, start: 0, length: 0.12, peak: 0.06 },
  { frequency: 987.77, start: 0.09, length: 0.16, peak: 0.045 },
];

const FLOOR = 0.0001;
const ATTACK = 0.012;
const TAIL = 0.02;

type ContextFactory = () => AudioContext;

const defaultFactory: ContextFactory | null =
  typeof window !== "undefined" && typeof window.AudioContext === "function" ? () => new window.AudioContext() : null;

/** One audio context per run, made on first use; a web view without audio plays nothing, quietly. */
export function createChime(factory: ContextFactory | null = defaultFactory): () => void {
  let context: AudioContext | null = null;
  let unavailable = false;

  const ensure = (): AudioContext | null => {
    if (context || unavailable) return context;
    try {
      if (!factory) throw new Error("no audio");
      context = factory();
    } catch {
      unavailable = true;
    }
    return context;
  };

  return () => {
    const ctx = ensure();
    if (!ctx) return;
    try {
      if (ctx.state === "suspended") void ctx.resume().catch(() => {});
      const t0 = ctx.currentTime;
      for (const tone of CHIME_TONES) {
        const start = t0 + tone.start;
        const end = start + tone.length;
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = "sine";
        osc.frequency.setValueAtTime(tone.frequency, start);
        gain.gain.setValueAtTime(FLOOR, start);
        gain.gain.exponentialRampToValueAtTime(tone.peak, start + ATTACK);
        gain.gain.exponentialRampToValueAtTime(FLOOR, end);
        osc.connect(gain);
        gain.connect(ctx.destination);
        osc.start(start);
        osc.stop(end + TAIL);
      }
    } catch {
      // A chime that can't play is not worth interrupting the call for.
    }
  };
}
