// The call's audio as the user sees it: a level meter per side, and a notice when a side cannot be
// heard or the microphone hears the speakers. Both read the host's measurements from the health store.
import { useEffect, useId, useRef, useState } from "react";
import { useDevices } from "../account/preferences";
import {
  deviceOptions,
  loadAudioDevices,
  optionValue,
  storedName,
  type AudioDevice,
} from "../account/settings/devices";
import { describeError } from "../shell/host";
import { useNavigation } from "../shell/navigation";
import { Icon, StatusDot, TextButton, classNames } from "../theme";
import type { Speaker } from "../shell/backend";
import { levelText, meterFill, meterState, METER_FLOOR_DB, useCallHealth } from "./callHealth";
import { useCallUi, type CallController } from "./controller";
import { useLiveCall } from "./liveCallStore";
import "./call.css";

const SIDES: { speaker: Speaker; label: string }[] = [
  { speaker: "user", label: "You" },
  { speaker: "prospect", label: "Prospect" },
];

const SEGMENTS = 12;

/** A level as lit segments: amber while nothing is heard, red when it clips. */
export function LevelMeter({ db, label }: { db: number | null; label: string }) {
  const text = levelText(db);
  const now = db === null ? METER_FLOOR_DB : Math.max(METER_FLOOR_DB, Math.round(db));
  const lit = Math.round(meterFill(db) * SEGMENTS);
  return (
    <div
      className={classNames("vo-meter", `vo-meter-${meterState(db)}`)}
      role="meter"
      aria-label={`${label} level`}
      aria-valuemin={METER_FLOOR_DB}
      aria-valuemax={0}
      aria-valuenow={now}
      aria-valuetext={text}
      title={`${label}: ${text}`}
    >
      {Array.from({ length: SEGMENTS }, (_, i) => (
        <span key={i} className={classNames("vo-meter-segment", i < lit && "vo-meter-segment-on")} />
      ))}
    </div>
  );
}

function Meter({ speaker, label }: { speaker: Speaker; label: string }) {
  const db = useCallHealth((s) => s.levels[speaker]);
  return (
    <div className="vo-meter-row">
      <span className="vo-meter-label" aria-hidden="true">
        {label}
      </span>
      <LevelMeter db={db} label={label} />
    </div>
  );
}

/** The two sides' levels while a call is live. */
export function AudioMeters() {
  return (
    <div className="vo-meters">
      {SIDES.map((side) => (
        <Meter key={side.speaker} {...side} />
      ))}
    </div>
  );
}

/** Whether a side is heard, as the compact panel's dot shows it. */
function useSideState(speaker: Speaker): { tone: "success" | "warning" | "error" | "neutral"; text: string } {
  const health = useCallHealth((s) => s.health[speaker]);
  const db = useCallHealth((s) => s.levels[speaker]);
  const down = useLiveCall((s) => s.speechDown.includes(speaker) || s.reconnecting.includes(speaker));
  if (down) return { tone: "error", text: "not transcribed" };
  if (health === "lost") return { tone: "error", text: "stopped, trying again" };
  if (health === "silent") return { tone: "warning", text: "can't be heard" };
  if (meterState(db) === "clipping") return { tone: "warning", text: "too loud" };
  if (db === null) return { tone: "neutral", text: "no signal yet" };
  return { tone: "success", text: "heard" };
}

function SideDot({ speaker, label }: { speaker: Speaker; label: string }) {
  const { tone, text } = useSideState(speaker);
  return (
    <span className="vo-side-dot" title={`${label}: ${text}`}>
      <StatusDot tone={tone} size={7} />
      <span className="vo-side-dot-label">
        {label}
        <span className="vo-call-sr">: {text}</span>
      </span>
    </span>
  );
}

/** In the compact panel: a dot per side, so a side that cannot be heard shows without a meter. */
export function SideDots() {
  return (
    <span className="vo-side-dots">
      {SIDES.map((side) => (
        <SideDot key={side.speaker} {...side} />
      ))}
    </span>
  );
}

export const ECHO_NOTICE =
  "Your microphone is picking up the call. Use headphones so Vocaro can tell you and the prospect apart.";
export const prospectSilentNotice = (device: string) =>
  `We can't hear the prospect. Is your call app playing through ${device}?`;
export const userSilentNotice = (device: string) =>
  `We can't hear your microphone. Is ${device} the one your call app uses?`;

export const BEHIND_NOTICE =
  "Transcription is falling behind — close other programs or switch to the hosted speech service";

/** A side whose capture stopped; the host is opening it again. */
export const LOST_NOTICE: Record<Speaker, string> = {
  user: "Your microphone stopped — trying again",
  prospect: "The call audio stopped — trying again",
};

type Problem = { kind: "silent" | "lost"; speaker: Speaker } | { kind: "echo" } | { kind: "behind" };

/** The problem to show, the most blocking first: a side that stopped, one that cannot be heard, echo, then a
 * slow machine. */
function useProblem(): Problem | null {
  const live = useLiveCall((s) => s.status === "listening");
  const prospect = useCallHealth((s) => s.health.prospect);
  const user = useCallHealth((s) => s.health.user);
  const behind = useCallHealth((s) => s.behind);
  if (!live) return null;
  if (prospect === "lost") return { kind: "lost", speaker: "prospect" };
  if (user === "lost") return { kind: "lost", speaker: "user" };
  if (prospect === "silent") return { kind: "silent", speaker: "prospect" };
  if (user === "silent") return { kind: "silent", speaker: "user" };
  if (user === "echo") return { kind: "echo" };
  if (behind) return { kind: "behind" };
  return null;
}

/** The device a side captures: the one chosen in Settings, else the system default's name once known. */
function useDeviceName(speaker: Speaker | null): string {
  const chosen = useDevices((s) => (speaker === "user" ? s.micDevice : speaker === "prospect" ? s.systemDevice : null));
  const [fallback, setFallback] = useState<string | null>(null);
  useEffect(() => {
    if (speaker === null || chosen) return;
    let live = true;
    loadAudioDevices().then(
      (list) => {
        const entries = speaker === "user" ? list.inputs : list.outputs;
        const name = entries.find((d) => d.is_default)?.name;
        if (live && name) setFallback(name);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [speaker, chosen]);
  if (chosen) return chosen;
  if (fallback) return fallback;
  return speaker === "user" ? "your default microphone" : "your default speakers";
}

function NoticeBody({
  problem,
  compact,
  controller,
}: {
  problem: Problem;
  compact: boolean;
  controller?: CallController;
}) {
  const go = useNavigation((s) => s.go);
  const device = useDeviceName(problem.kind === "silent" ? problem.speaker : null);
  if (problem.kind === "echo") return <p className="vo-health-text">{ECHO_NOTICE}</p>;
  if (problem.kind === "behind") return <p className="vo-health-text">{BEHIND_NOTICE}</p>;
  const speaker = problem.speaker;
  return (
    <>
      <p className="vo-health-text">{problemText(problem, device)}</p>
      {controller ? (
        <DeviceSwitch speaker={speaker} controller={controller} takesFocus />
      ) : (
        // Away from the call screen: to its notice, whose device list switches the live call's side.
        <TextButton
          className={classNames("vo-health-action", compact && "vo-health-action-small")}
          onClick={() => {
            useCallUi.setState({ deviceFocus: speaker });
            go("call");
          }}
        >
          Check audio devices
        </TextButton>
      )}
    </>
  );
}

export const SWITCH_LABEL: Record<Speaker, string> = {
  user: "Use another microphone",
  prospect: "Hear the prospect from",
};
export const switchFailed = (device: string) => `Couldn't switch to ${device}. Pick another device or try again.`;

/**
 * The side's devices, right in the notice: choosing one restarts that side's capture in the live call.
 * `takesFocus`: the list the sidebar's "Check audio devices" leads to.
 */
export function DeviceSwitch({
  speaker,
  controller,
  takesFocus,
}: {
  speaker: Speaker;
  controller: CallController;
  takesFocus?: boolean;
}) {
  const id = useId();
  const select = useRef<HTMLSelectElement>(null);
  const focusWanted = useCallUi((s) => takesFocus === true && s.deviceFocus === speaker);
  useEffect(() => {
    if (!focusWanted) return;
    select.current?.focus();
    useCallUi.setState({ deviceFocus: null });
  }, [focusWanted]);
  const stored = useDevices((s) => (speaker === "user" ? s.micDevice : s.systemDevice));
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const [state, setState] = useState<{ busy: boolean; failure: string | null }>({ busy: false, failure: null });
  useEffect(() => {
    let live = true;
    loadAudioDevices().then(
      (list) => live && setDevices(speaker === "user" ? list.inputs : list.outputs),
      () => live && setDevices([]),
    );
    return () => {
      live = false;
    };
  }, [speaker]);

  const choose = async (value: string) => {
    const name = storedName(value);
    setState({ busy: true, failure: null });
    try {
      await controller.switchDevice(speaker, name);
      setState({ busy: false, failure: null });
    } catch (err) {
      console.warn("[call] couldn't switch the device:", describeError(err));
      setState({ busy: false, failure: switchFailed(name ?? "the system default") });
    }
  };

  return (
    <div className="vo-device-switch">
      <label className="vo-device-switch-label" htmlFor={id}>
        {SWITCH_LABEL[speaker]}
      </label>
      <select
        ref={select}
        id={id}
        className="vo-field vo-focus vo-device-switch-select"
        value={optionValue(stored)}
        aria-busy={state.busy}
        onChange={(e) => void choose(e.target.value)}
      >
        {deviceOptions(devices, stored).map((o, i) => (
          <option key={i} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      {state.failure !== null && (
        <p className="vo-device-switch-error" role="alert">
          {state.failure}
        </p>
      )}
    </div>
  );
}

/**
 * "Test Mic" during a call: both sides' devices beside their live meters, each switchable in the call;
 * outside a call the button opens Settings, which has the full test.
 */
export function InCallDevices({
  id,
  controller,
  onClose,
}: {
  id: string;
  controller: CallController;
  onClose: () => void;
}) {
  return (
    <section id={id} className="vo-health-notice vo-in-call-devices" aria-label="Audio devices">
      <Icon name="waveform" size={18} className="vo-health-icon" />
      <div className="vo-health-body">
        <p className="vo-health-text">
          Both meters move while each side is heard. Pick another device if one stays still.
        </p>
        <DeviceSwitch speaker="user" controller={controller} />
        <DeviceSwitch speaker="prospect" controller={controller} />
        <TextButton className="vo-health-action" onClick={onClose}>
          Done
        </TextButton>
      </div>
    </section>
  );
}

/** On the live-call screen, under the header; a side that cannot be heard can be moved to another device. */
export function CallHealthNotice({ controller }: { controller: CallController }) {
  const problem = useProblem();
  if (!problem) return null;
  return (
    <div className="vo-health-notice" role="status">
      <Icon
        name={problem.kind === "silent" ? "micOff" : problem.kind === "echo" ? "mic" : "waveform"}
        size={18}
        className="vo-health-icon"
      />
      <div className="vo-health-body">
        <NoticeBody problem={problem} compact={false} controller={controller} />
      </div>
    </div>
  );
}

function problemText(problem: Problem, device: string): string {
  if (problem.kind === "echo") return ECHO_NOTICE;
  if (problem.kind === "lost") return LOST_NOTICE[problem.speaker];
  if (problem.kind === "behind") return BEHIND_NOTICE;
  return problem.speaker === "prospect" ? prospectSilentNotice(device) : userSilentNotice(device);
}

/** In the compact panel: the problem in one line, without the way to Settings the panel has no room for. */
export function CompactHealthNotice() {
  const problem = useProblem();
  const device = useDeviceName(problem?.kind === "silent" ? problem.speaker : null);
  if (!problem) return null;
  const text = problemText(problem, device);
  return (
    <p className="vo-compact-health" role="status" title={text}>
      {text}
    </p>
  );
}

/** In the sidebar, under the call status, so the problem is seen from every view, with the way to fix it. */
export function SidebarHealthNotice() {
  const problem = useProblem();
  if (!problem) return null;
  return (
    <div className="vo-sidebar-health" role="status">
      <NoticeBody problem={problem} compact />
    </div>
  );
}
