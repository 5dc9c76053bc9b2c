import { describe, expect, it, vi } from "vitest";
import { createChime } from "./chime";

type Step = [at: number, value: number, how: "set" | "ramp"];

interface GainNode {
  envelope: Step[];
  toSpeakers: boolean;
}

interface Tone {
  type: string;
  frequency: { value: number; at: number } | null;
  gain: GainNode | null;
  start: number | null;
  stop: number | null;
}

/**
 * An audio context that keeps the graph the chime builds and, like Web Audio, refuses an exponential ramp
 * to zero or below (it throws a RangeError there, which would silence the chime).
 */
function recordingContext(state: AudioContextState = "running", now = 10) {
  const tones: Tone[] = [];
  const destination = {};
  const ctx = {
    state,
    currentTime: now,
    destination,
    resume: vi.fn(async () => {}),
    createOscillator: () => {
      const tone: Tone = { type: "", frequency: null, gain: null, start: null, stop: null };
      tones.push(tone);
      return {
        set type(value: string) {
          tone.type = value;
        },
        frequency: { setValueAtTime: (value: number, at: number) => (tone.frequency = { value, at }) },
        connect: (node: { state: GainNode }) => (tone.gain = node.state),
        start: (at: number) => (tone.start = at),
        stop: (at: number) => (tone.stop = at),
      };
    },
    createGain: () => {
      const state: GainNode = { envelope: [], toSpeakers: false };
      return {
        state,
        gain: {
          setValueAtTime: (value: number, at: number) => state.envelope.push([at, value, "set"]),
          exponentialRampToValueAtTime: (value: number, at: number) => {
            if (!(value > 0)) throw new RangeError("exponential ramps need a positive target");
            state.envelope.push([at, value, "ramp"]);
          },
        },
        connect: (to: unknown) => (state.toSpeakers ||= to === destination),
      };
    },
  };
  return { ctx: ctx as unknown as AudioContext, tones, resume: ctx.resume };
}

describe("cue chime", () => {
  it("plays two soft sine tones, high then lower, overlapping, all within half a second of now", () => {
    const { ctx, tones } = recordingContext("running", 10);
    createChime(() => ctx)();
    expect(tones).toHaveLength(2);
    const [first, second] = tones;
    for (const tone of tones) {
      expect(tone.type).toBe("sine");
      expect(tone.gain?.toSpeakers).toBe(true);
      expect(tone.frequency!.value).toBeGreaterThan(200);
      expect(tone.frequency!.value).toBeLessThan(4000);
      expect(tone.start).toBeGreaterThanOrEqual(10);
      expect(tone.stop! - 10).toBeLessThanOrEqual(0.5);
    }
    expect(first.start).toBe(10);
    expect(second.frequency!.value).toBeLessThan(first.frequency!.value);
    expect(second.start!).toBeGreaterThan(first.start!);
    expect(second.start!).toBeLessThan(first.stop!);
  });

  it("fades each tone in and out from near silence, peaks softly, and stops only once faded (no clicks)", () => {
    const { ctx, tones } = recordingContext();
    createChime(() => ctx)();
    for (const tone of tones) {
      const envelope = [...tone.gain!.envelope].sort((a, b) => a[0] - b[0]);
      const [opening, ...rest] = envelope;
      const closing = envelope.at(-1)!;
      const peak = Math.max(...envelope.map(([, value]) => value));
      expect(opening).toEqual([tone.start, expect.any(Number), "set"]);
      expect(opening[1]).toBeLessThanOrEqual(0.001);
      expect(closing[1]).toBeLessThanOrEqual(0.001);
      expect(rest.every(([, , how]) => how === "ramp")).toBe(true);
      expect(peak).toBeGreaterThan(0.01);
      expect(peak).toBeLessThanOrEqual(0.1);
      expect(tone.stop!).toBeGreaterThanOrEqual(closing[0]);
    }
  });

  it("makes one context for the run and resumes it when suspended", () => {
    const { ctx, resume, tones } = recordingContext("suspended");
    const factory = vi.fn(() => ctx);
    const play = createChime(factory);
    play();
    play();
    expect(factory).toHaveBeenCalledTimes(1);
    expect(resume).toHaveBeenCalledTimes(2);
    expect(tones).toHaveLength(4);
  });

  it("plays nothing and reports nothing without audio", () => {
    const factory = vi.fn(() => {
      throw new Error("no audio device");
    });
    const play = createChime(factory);
    expect(() => {
      play();
      play();
    }).not.toThrow();
    expect(factory).toHaveBeenCalledTimes(1);
    expect(() => createChime(null)()).not.toThrow();
  });
});
