// Whether both sides can be heard, before a real call: each side's live level while the user speaks and
// while a test sound plays on the call speaker. Used by Settings and by the last onboarding step.
import { useEffect, useRef, useState } from "react";
import { LevelMeter } from "../../call/CallHealth";
import { meterState } from "../../call/callHealth";
import { useLiveCall } from "../../call/liveCallStore";
import { describeError, onAudioLevel, startAudioCheck, stopAudioCheck } from "../../shell/host";
import { SecondaryButton, TextButton } from "../../theme";
import { useDevices } from "../preferences";
import { playTestSound, routeFor, type SoundRoute } from "./testSound";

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

/** Where the test sound plays, said beside its button so a still meter is not taken for a broken device. */
export function soundNote(route: SoundRoute, device: string | null): string {
  if (device === null) return "The test sound plays on your default output, the one the check listens to.";
  if (route.output === "chosen") return `The test sound plays on ${device}, the output the check listens to.`;
  return `This window can only play on the system's default output, so the test sound reaches ${device} only if it is the default. If the Call audio meter stays still, play something in your call app instead.`;
}

export function AudioCheck() {
  const micDevice = useDevices((s) => s.micDevice);
  const systemDevice = useDevices((s) => s.systemDevice);
  const inCall = useLiveCall((s) => s.status === "listening" || s.status === "connecting");
  const [running, setRunning] = useState(false);
  const [levels, setLevels] = useState<Levels>({ user: null, prospect: null });
  const [failure, setFailure] = useState<string | null>(null);
  const [route, setRoute] = useState<{ device: string | null; route: SoundRoute } | null>(null);
  const stopTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Where the test sound can go, learnt again for each output chosen.
  useEffect(() => {
    if (!running || inCall) return;
    let live = true;
    void routeFor(systemDevice).then((r) => live && setRoute({ device: systemDevice, route: r }));
    return () => {
      live = false;
    };
  }, [running, inCall, systemDevice]);
  const known = route !== null && route.device === systemDevice ? route.route : null;
  const play = async () => {
    if (known === null) return;
    const took = await playTestSound(known);
    if (took !== known) setRoute({ device: systemDevice, route: took });
  };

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
        {running && (
          <TextButton aria-disabled={known === null} onClick={() => void play()}>
            Play a test sound
          </TextButton>
        )}
      </div>
      {running && known !== null && <p className="vo-audio-check-note">{soundNote(known, systemDevice)}</p>}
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
