// Whether both sides can be heard, before a real call: each side's live level while the user speaks and
// while a test sound plays on the call speaker. Used by Settings and by the last onboarding step.
import { useEffect, useRef, useState } from "react";
import { LevelMeter } from "../../call/CallHealth";
import { meterState } from "../../call/callHealth";
import { useLiveCall } from "../../call/liveCallStore";
import { describeError, onAudioLevel, startAudioCheck, stopAudioCheck } from "../../shell/host";
import { SecondaryButton, TextButton } from "../../theme";
import { useDevices } from "../preferences";

/** A check stops by itself after this long, so a forgotten one does not hold the devices. */
export const CHECK_MS = 60_000;
export const CHECK_FAILED = "Couldn't start the audio check. Check your devices and try again.";
export const CHECK_DURING_CALL = "A call is live: its screen shows both sides' levels.";

type Levels = { user: number | null; prospect: number | null };

const verdict = (db: number | null, side: "user" | "prospect") => {
  const state = meterState(db);
  if (state === "none") return "Waiting for sound…";
  if (state === "silent") return side === "user" ? "Nothing heard — speak now" : "Nothing heard — play the test sound";
  if (state === "clipping") return "Too loud";
  return "Heard";
};

/** Two short tones on the default output, which is where the call's audio plays. */
async function playTestSound(): Promise<void> {
  const Context = window.AudioContext;
  if (!Context) return;
  const context = new Context();
  if (context.state === "suspended") await context.resume();
  const now = context.currentTime;
  for (const [i, frequency] of [523.25, 659.25, 783.99].entries()) {
    const tone = context.createOscillator();
    const gain = context.createGain();
    tone.frequency.value = frequency;
    gain.gain.setValueAtTime(0.0001, now + i * 0.35);
    gain.gain.exponentialRampToValueAtTime(0.2, now + i * 0.35 + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, now + i * 0.35 + 0.6);
    tone.connect(gain).connect(context.destination);
    tone.start(now + i * 0.35);
    tone.stop(now + i * 0.35 + 0.65);
  }
  setTimeout(() => void context.close().catch(() => {}), 1500);
}

export function AudioCheck() {
  const micDevice = useDevices((s) => s.micDevice);
  const systemDevice = useDevices((s) => s.systemDevice);
  const inCall = useLiveCall((s) => s.status === "listening" || s.status === "connecting");
  const [running, setRunning] = useState(false);
  const [levels, setLevels] = useState<Levels>({ user: null, prospect: null });
  const [failure, setFailure] = useState<string | null>(null);
  const stopTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Runs while `running`; a change of device restarts it on the new one.
  useEffect(() => {
    if (!running || inCall) return;
    let live = true;
    let unlisten: (() => void) | null = null;
    setLevels({ user: null, prospect: null });
    try {
      unlisten = onAudioLevel((payload) => {
        const p = payload as Partial<Record<"user" | "prospect", unknown>> | null;
        const level = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
        if (live && p && typeof p === "object") setLevels({ user: level(p.user), prospect: level(p.prospect) });
      });
    } catch (err) {
      setFailure(err instanceof Error ? err.message : CHECK_FAILED);
      setRunning(false);
      return;
    }
    startAudioCheck({ micDevice, systemDevice }).catch((err) => {
      console.warn("[audio-check] couldn't start:", describeError(err));
      if (!live) return;
      setFailure(CHECK_FAILED);
      setRunning(false);
    });
    stopTimer.current = setTimeout(() => setRunning(false), CHECK_MS);
    return () => {
      live = false;
      unlisten?.();
      if (stopTimer.current !== null) clearTimeout(stopTimer.current);
      void stopAudioCheck().catch(() => {});
    };
  }, [running, inCall, micDevice, systemDevice]);

  if (inCall) return <p className="vo-audio-check-note">{CHECK_DURING_CALL}</p>;
  return (
    <div className="vo-audio-check">
      <div className="vo-audio-check-actions">
        <SecondaryButton
          aria-pressed={running}
          onClick={() => {
            setFailure(null);
            setRunning(!running);
          }}
        >
          {running ? "Stop the test" : "Test both sides"}
        </SecondaryButton>
        {running && <TextButton onClick={() => void playTestSound()}>Play a test sound</TextButton>}
      </div>
      {running && (
        <div className="vo-audio-check-meters">
          {(
            [
              ["user", "Your microphone"],
              ["prospect", "Call audio"],
            ] as const
          ).map(([side, label]) => (
            <div key={side} className="vo-audio-check-row">
              <span className="vo-audio-check-label">{label}</span>
              <LevelMeter db={levels[side]} label={label} />
              <span className="vo-audio-check-verdict" role="status">
                {verdict(levels[side], side)}
              </span>
            </div>
          ))}
        </div>
      )}
      {failure !== null && (
        <p className="vo-settings-error" role="alert">
          {failure}
        </p>
      )}
    </div>
  );
}
