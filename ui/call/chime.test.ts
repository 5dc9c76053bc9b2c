import { describe, expect, it, vi } from "vitest";
import { createChime } from "./chime";

/** An audio context that writes down every scheduling call. */
function recordingContext(state: AudioContextState = "running") {
  const log: string[] = [];
  const param = (name: string) => ({
    setValueAtTime: (v: number, t: number) => log.push(`${name} set ${v} @${t.toFixed(3)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => log.push(`${name} ramp ${v} @${t.toFixed(3)}`),
  });
  const ctx = {
    state,
    currentTime: 10,
    destination: {},
    resume: vi.fn(async () => {}),
    createOscillator: () => ({
      type: "",
      frequency: param("freq"),
      connect: () => {},
      start: (t: number) => log.push(`start @${t.toFixed(3)}`),
      stop: (t: number) => log.push(`stop @${t.toFixed(3)}`),
    }),
    createGain: () => ({ gain: param("gain"), connect: () => {} }),
  };
  return { ctx: ctx as unknown as AudioContext, log, resume: ctx.resume };
}

describe("cue chime", () => {
  it("schedules two sine tones with their envelopes from the current audio time", () => {
    const { ctx, log } = recordingContext();
    createChime(() => ctx)();
    expect(log).toEqual([
      "freq set 1318.51 @10.000", "gain set 0.0001 @10.000", "gain ramp 0.06 @10.012", "gain ramp 0.0001 @10.120",
      "start @10.000", "stop @10.140",
      "freq set 987.77 @10.090", "gain set 0.0001 @10.090", "gain ramp 0.045 @10.102", "gain ramp 0.0001 @10.250",
      "start @10.090", "stop @10.270",
    ]);
  });

  it("makes one context for the run and resumes it when suspended", () => {
    const { ctx, resume } = recordingContext("suspended");
    const factory = vi.fn(() => ctx);
    const play = createChime(factory);
    play();
    play();
    expect(factory).toHaveBeenCalledTimes(1);
    expect(resume).toHaveBeenCalledTimes(2);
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
