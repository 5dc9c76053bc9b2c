// The "call" view: call controls, one error banner, the call's figures, the transcript, the next line
// and what the coach has read from the call. Every control calls the app's call controller; the call
// itself outlives this screen.
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { usePreferences } from "../account/preferences";
import { useOnboarding } from "../account/onboardingStore";
import { appInfo } from "../shell/host";
import { LoadingStatus } from "../shell/LoadingStatus";
import { useNavigation } from "../shell/navigation";
import {
  Badge,
  EmptyValue,
  Icon,
  Metric,
  PageHeader,
  PrimaryButton,
  SecondaryButton,
  SectionCard,
  StatusDot,
  classNames,
  type Tone,
} from "../theme";
import { AudioMeters, CallHealthNotice, InCallDevices } from "./CallHealth";
import { callController, useCallUi, type CallController } from "./controller";
import { callNotices, speechState, TRANSCRIPTION_PAUSED } from "./callNotices";
import { CoachUnreachable, StaleLineNotice } from "./CoachNotice";
import { serviceNotices } from "./serviceNotices";
import { loadServices, useServices } from "../shell/services";
import { enterCompactView, useCompactView } from "./compactView";
import { capitalizeWords, concernOf, stageOf, techniqueLabel } from "./display";
import {
  liveText,
  talkRatio,
  useLiveCall,
  type CallStatus,
  type LiveCallState,
  type TalkRatio,
  type Turn,
} from "./liveCallStore";
import { useRecap, useUnsaved } from "./record";
import { UnsavedCallNotice } from "./UnsavedCallNotice";
import { RecordingNotice } from "./RecordingNotice";
import { LineStopwatch } from "./Stopwatch";
import { LiveTranscript } from "./Transcript";
import "./call.css";

// Only after a call: loaded when first opened.
const RecapDialog = lazy(() => import("./RecapDialog").then((m) => ({ default: m.RecapDialog })));

export const HOST_UNREACHABLE = "Vocaro can't reach its audio engine — please restart the app.";

export const HEADER: Record<
  CallStatus,
  { tone: Tone; pulse?: boolean; title: string; subtitle: string; button: string }
> = {
  listening: {
    tone: "cyan",
    pulse: true,
    title: "Live Call",
    subtitle: "Listening to both sides — transcript updates as you talk.",
    button: "End Call",
  },
  connecting: { tone: "warning", title: "Connecting…", subtitle: "Starting transcription…", button: "Connecting…" },
  ended: {
    tone: "neutral",
    title: "Call Ended",
    subtitle: "Review the transcript below, or start another call.",
    button: "Start Call",
  },
  idle: {
    tone: "neutral",
    title: "No Active Call",
    subtitle: "Start a call to begin live transcript and AI guidance.",
    button: "Start Call",
  },
};

/** Under "Connecting…" while a start waits for the coach's speech config. */
export const WAITING_FOR_COACH = "Waiting for the coach — transcription starts as soon as it answers.";

interface CallHeader {
  tone: Tone;
  pulse?: boolean;
  title: string;
  subtitle: string | null;
  button: string;
  /** The title is a sentence rather than a name: set smaller, so the header keeps its height. */
  long?: boolean;
}

/** The header of the call's phase, told the truth while transcription is paused or waits for the coach. */
export function useCallHeader(): CallHeader {
  const status = useLiveCall((s) => s.status);
  const speech = useLiveCall(speechState);
  const coachWait = useCallUi((s) => s.coachWait);
  const header = HEADER[status] ?? HEADER.idle;
  if (status === "connecting" && coachWait) return { ...header, subtitle: WAITING_FOR_COACH, button: "Cancel" };
  if (speech === "live") return header;
  return {
    ...header,
    tone: speech === "down" ? "error" : "warning",
    pulse: false,
    title: TRANSCRIPTION_PAUSED,
    subtitle: null,
    long: true,
  };
}

// Mute, in the full call screen and in the compact panel: usable only while the call is live.
export function MuteButton({ controller }: { controller: CallController }) {
  const status = useLiveCall((s) => s.status);
  const muted = useCallUi((s) => s.muted);
  return (
    <SecondaryButton
      className={classNames("vo-mute", muted && "vo-mute-on")}
      disabled={status !== "listening"}
      aria-pressed={muted}
      title={muted ? "Unmute your microphone" : "Mute your microphone"}
      onClick={() => void controller.toggleMute()}
    >
      <Icon name={muted ? "micOff" : "mic"} size={16} />
      {muted ? "Muted" : "Mute"}
    </SecondaryButton>
  );
}

const IN_CALL_DEVICES = "vo-in-call-devices";

/** The devices opened by "Test Mic" during a call; closed when the call ends. */
function InCallDevicesPanel({ controller }: { controller: CallController }) {
  const open = useCallUi((s) => s.devicesOpen);
  const live = useLiveCall((s) => s.status === "listening");
  if (!open || !live) return null;
  return (
    <InCallDevices
      id={IN_CALL_DEVICES}
      controller={controller}
      onClose={() => useCallUi.setState({ devicesOpen: false })}
    />
  );
}

function CallControls({ controller, main }: { controller: CallController; main: { button: string } }) {
  const status = useLiveCall((s) => s.status);
  const go = useNavigation((s) => s.go);
  const devicesOpen = useCallUi((s) => s.devicesOpen);
  const coachWait = useCallUi((s) => s.coachWait);
  // A start that waits for the coach can take a while: it can be called off meanwhile.
  const cancellable = status === "connecting" && coachWait;
  return (
    <>
      {/* Unavailable while connecting, but never disabled outright: a disabled button drops the keyboard
          focus, which then could not be on End Call once the call is live. */}
      <PrimaryButton
        aria-disabled={status === "connecting" && !cancellable}
        onClick={() => {
          if (cancellable) controller.cancelStart();
          else if (status !== "connecting") void (status === "listening" ? controller.stop() : controller.start());
        }}
      >
        {main.button}
      </PrimaryButton>
      <MuteButton controller={controller} />
      <SecondaryButton
        title="Check your microphone and audio devices"
        aria-expanded={status === "listening" ? devicesOpen : undefined}
        aria-controls={status === "listening" ? IN_CALL_DEVICES : undefined}
        onClick={() => (status === "listening" ? useCallUi.setState({ devicesOpen: !devicesOpen }) : go("settings"))}
      >
        <Icon name="waveform" size={16} />
        Test Mic
      </SecondaryButton>
      {status === "listening" && <CompactViewButton />}
    </>
  );
}

/** Switches the window to the small always-on-top panel; focus comes back here when it is expanded. */
function CompactViewButton() {
  const compact = useCompactView((s) => s.compact);
  const button = useRef<HTMLButtonElement>(null);
  const wasCompact = useRef(compact);
  useEffect(() => {
    if (wasCompact.current && !compact) button.current?.focus();
    wasCompact.current = compact;
  }, [compact]);
  return (
    <SecondaryButton
      ref={button}
      title="Keep a small panel with your next line above other windows"
      onClick={() => void enterCompactView({ remember: true })}
    >
      <Icon name="shrink" size={16} />
      Compact view
    </SecondaryButton>
  );
}

/** A side being reconnected, under the banner; the call error itself is the banner. */
function ReconnectingNotices() {
  const status = useLiveCall((s) => s.status);
  const reconnecting = useLiveCall((s) => s.reconnecting);
  const notices = callNotices({ status, error: null, reconnecting });
  if (notices.length === 0) return null;
  return (
    <div className="vo-call-notices" role="status">
      {notices.map((notice) => (
        <p key={notice.id} className={classNames("vo-call-notice", `vo-tone-${notice.tone}`)}>
          {notice.text}
        </p>
      ))}
    </div>
  );
}

/** The app's own coach and speech service: brought back during a call, or unable to start at all. */
function ServiceNotices() {
  const status = useLiveCall((s) => s.status);
  const services = useServices((s) => s.status);
  useEffect(() => void loadServices(), []);
  const notices = serviceNotices(services, status);
  const errors = notices.filter((n) => n.tone === "error");
  const warnings = notices.filter((n) => n.tone !== "error");
  return (
    <>
      {errors.map((notice) => (
        <div key={notice.id} className="vo-call-banner" role="alert">
          {notice.text}
        </div>
      ))}
      {warnings.length > 0 && (
        <div className="vo-call-notices" role="status">
          {warnings.map((notice) => (
            <p key={notice.id} className={classNames("vo-call-notice", `vo-tone-${notice.tone}`)}>
              {notice.text}
            </p>
          ))}
        </div>
      )}
    </>
  );
}

function ErrorBanner({ hostUnreachable, controller }: { hostUnreachable: boolean; controller: CallController }) {
  const callError = useLiveCall((s) => s.error);
  // A call kept after a failed save shows its error beside Try again instead.
  const saveError = useRecap((s) => s.saveError);
  const unsaved = useUnsaved((s) => s.record !== null);
  const text = callError ?? (unsaved ? null : saveError) ?? (hostUnreachable ? HOST_UNREACHABLE : null);
  if (text === null) return null;
  return (
    // The alert is the message alone; the way back sits beside it, out of what is read out.
    <div className="vo-call-banner">
      <p className="vo-call-banner-text" role="alert">
        {text}
      </p>
      {callError !== null && <ReconnectAction controller={controller} />}
    </div>
  );
}

/** After a side's speech stream gave up: the way back into the same call, and why the last try failed. */
export function ReconnectAction({ controller, compact }: { controller: CallController; compact?: boolean }) {
  const down = useLiveCall((s) => s.status === "listening" && s.speechDown.length > 0);
  const failure = useCallUi((s) => s.reconnectFailure);
  if (!down) return null;
  return (
    // The compact panel has one line for the trouble: it shows the failure in place of the give-up.
    <div className="vo-reconnect">
      <SecondaryButton className="vo-reconnect-button" onClick={() => void controller.reconnectSpeech()}>
        Reconnect
      </SecondaryButton>
      {!compact &&
        (failure === null ? (
          <span className="vo-reconnect-hint">Vocaro also tries again every 15 seconds.</span>
        ) : (
          <p className="vo-reconnect-error" role="alert">
            {failure}
          </p>
        ))}
    </div>
  );
}

// Counting the words of a long call on every interim update would be wasted work: the turns only change
// when one is committed.
const ratios = new WeakMap<readonly Turn[], TalkRatio | null>();
function ratioOf(turns: readonly Turn[]): TalkRatio | null {
  if (!ratios.has(turns)) ratios.set(turns, talkRatio(turns));
  return ratios.get(turns)!;
}

/** Whether the prospect has said anything yet: no reading of the call means anything before that. */
const prospectHeard = (s: LiveCallState) =>
  s.turns.some((t) => t.speaker === "prospect") || liveText(s, "prospect") !== "";
const prospectTurnExists = (s: LiveCallState) => s.turns.some((t) => t.speaker === "prospect");

function Metrics() {
  const heard = useLiveCall(prospectHeard);
  const prospectTurn = useLiveCall(prospectTurnExists);
  const ratio = useLiveCall((s) => ratioOf(s.turns));
  const storedContext = useLiveCall((s) => s.context);
  const live = useLiveCall((s) => s.status === "listening");
  const context = heard ? storedContext : null;
  const concern = concernOf(context?.concernLevel);
  return (
    <div className="vo-card vo-call-metrics">
      <Metric label="Talk Ratio">
        {ratio && prospectTurn ? (
          // Each share rounded on its own can add up to 101: the prospect's share is what the user's leaves.
          <span className="vo-talk-ratio">
            <span className="vo-brand-text">You {ratio.user}%</span>
            <span className="vo-dim"> · </span>
            <span>Them {100 - ratio.user}%</span>
          </span>
        ) : (
          <EmptyValue wide />
        )}
      </Metric>
      <Metric label="Sentiment">
        <StatusDot tone={concern?.tone ?? "neutral"} />
        {concern ? <span>{concern.label}</span> : <EmptyValue />}
      </Metric>
      <Metric label="Stage">
        <StatusDot tone={context ? "cyan" : "neutral"} />
        {context ? <span>{stageOf(context.stage)?.label ?? ""}</span> : <EmptyValue />}
      </Metric>
      <Metric label="Audio">{live ? <AudioMeters /> : <EmptyValue />}</Metric>
    </div>
  );
}

/** The next line, or what stands in for it: shared by the Suggested Response card and the compact panel. */
export function SuggestionBody({ controller, compact }: { controller: CallController; compact?: boolean }) {
  const say = useLiveCall((s) => s.suggestionSay);
  const notice = useLiveCall((s) => s.lineNotice);
  const suggesting = useLiveCall((s) => s.suggesting);
  const technique = useLiveCall((s) => s.suggestionMeta?.technique);
  const coachError = useLiveCall((s) => s.coachError);
  const idle = useLiveCall((s) => s.status === "idle" || s.status === "ended");
  const coachWait = useCallUi((s) => s.coachWait);
  const showRationale = usePreferences((s) => s.showRationale);
  const hasProfile = useOnboarding((s) => s.profile !== null);

  if (say !== "") {
    const stale = notice !== null;
    return (
      <div className={classNames("vo-suggestion", stale && "vo-suggestion-stale")}>
        <p className="vo-suggestion-line" aria-live="polite">
          {say}
          {suggesting && !stale && <span className="vo-caret vo-anim-blink" aria-hidden="true" />}
        </p>
        <StaleLineNotice controller={controller} compact={compact} />
        {typeof technique === "string" && technique !== "" && !suggesting && !stale && showRationale && (
          <Badge tone="cyan">{techniqueLabel(technique)}</Badge>
        )}
        {!stale && <LineStopwatch />}
      </div>
    );
  }
  if (notice === "offline" || coachWait) return <CoachUnreachable controller={controller} />;
  if (suggesting) {
    return (
      <span className="vo-thinking" role="status" aria-label="Thinking">
        {[0, 0.16, 0.32].map((delay) => (
          <span key={delay} className="vo-typing-dot vo-anim-typing" style={{ animationDelay: `${delay}s` }} />
        ))}
      </span>
    );
  }
  if (coachError !== null) return <p className="vo-suggestion-error">{coachError}</p>;
  return (
    <p className="vo-suggestion-waiting">
      {!hasProfile
        ? "Finish setup so we can personalize your live coaching."
        : idle
          ? "Your next line will appear here, ready to read aloud, the moment a call starts."
          : "Listening… your next line appears the moment the prospect pauses."}
    </p>
  );
}

function SuggestedResponse({ controller }: { controller: CallController }) {
  const say = useLiveCall((s) => s.suggestionSay);
  const suggesting = useLiveCall((s) => s.suggesting);
  const notice = useLiveCall((s) => s.lineNotice);
  const coachWait = useCallUi((s) => s.coachWait);
  const caption =
    notice === "offline" || coachWait
      ? "coach offline"
      : suggesting
        ? "thinking…"
        : say !== "" && notice === null
          ? "say this"
          : "waiting";
  return (
    <SectionCard
      title="Suggested Response"
      caption={caption}
      captionTone="cyan"
      accent
      className="vo-suggestion-card"
      bodyClassName="vo-suggestion-body"
    >
      <SuggestionBody controller={controller} />
    </SectionCard>
  );
}

function ContextRow({ label, value, tone }: { label: string; value: string | null | undefined; tone?: Tone }) {
  return (
    <div className="vo-context-row">
      <div className="vo-label vo-context-label">{label}</div>
      <div className="vo-context-value">
        {value ? (
          <>
            {tone && <StatusDot tone={tone} />}
            {capitalizeWords(value)}
          </>
        ) : (
          <EmptyValue wide />
        )}
      </div>
    </div>
  );
}

function DetectedContext() {
  const heard = useLiveCall(prospectHeard);
  const storedContext = useLiveCall((s) => s.context);
  const context = heard ? storedContext : null;
  const concernText = typeof context?.concern === "string" ? context.concern : null;
  const noConcern = concernText === "none";
  const level = noConcern ? null : concernOf(context?.concernLevel);
  const stage = stageOf(context?.stage);
  return (
    <SectionCard title="Detected Context" caption="analysis" className="vo-context-card">
      <div className="vo-context">
        <ContextRow label="Prospect Concern" value={noConcern ? null : concernText} />
        <ContextRow label="Concern Level" value={level?.level} tone={level?.tone} />
        <ContextRow label="Call Stage" value={stage?.label} />
        <ContextRow label="Goal" value={stage?.goal} />
      </div>
    </SectionCard>
  );
}

function Header({ controller }: { controller: CallController }) {
  const header = useCallHeader();
  return (
    <PageHeader
      title={
        <span className={classNames("vo-call-title", header.long && "vo-call-title-long")}>
          <StatusDot tone={header.tone} pulse={header.pulse} size={10} />
          {header.title}
        </span>
      }
      subtitle={header.subtitle ?? undefined}
      actions={<CallControls controller={controller} main={header} />}
    />
  );
}

export function CallScreen({ controller = callController() }: { controller?: CallController }) {
  const [hostUnreachable, setHostUnreachable] = useState(false);
  const noticeOpen = useCallUi((s) => s.noticeOpen);
  const recapOpen = useRecap((s) => s.open);
  // During a call the one-column layout puts the next line before the transcript.
  const inCall = useLiveCall((s) => s.status === "listening" || s.status === "connecting");
  const announcement = useCompactView((s) => s.announcement);

  // A speech config in hand lets a call start even if the coach goes down before it does.
  useEffect(() => {
    void controller.prepare();
  }, [controller]);

  useEffect(() => {
    let live = true;
    appInfo().then(
      () => live && setHostUnreachable(false),
      () => live && setHostUnreachable(true),
    );
    return () => {
      live = false;
    };
  }, []);

  const alerts = (
    <>
      <ErrorBanner hostUnreachable={hostUnreachable} controller={controller} />
      <UnsavedCallNotice />
      <ServiceNotices />
      <ReconnectingNotices />
      <CallHealthNotice controller={controller} />
      <InCallDevicesPanel controller={controller} />
    </>
  );

  return (
    <div className={classNames("vo-call-screen", inCall && "vo-call-screen-live")}>
      <Header controller={controller} />
      <p className="vo-call-sr" role="status">
        {announcement}
      </p>
      {!inCall && alerts}
      <Metrics />
      <div className="vo-call-columns">
        <LiveTranscript />
        <div className="vo-call-side">
          <SuggestedResponse controller={controller} />
          {/* During a call the alerts come under the line, so it never moves when one comes or goes. */}
          {inCall && <div className="vo-call-alerts">{alerts}</div>}
          <DetectedContext />
        </div>
      </div>
      {noticeOpen && <RecordingNotice controller={controller} />}
      {recapOpen && (
        <Suspense fallback={<LoadingStatus />}>
          <RecapDialog />
        </Suspense>
      )}
    </div>
  );
}
