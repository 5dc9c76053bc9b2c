// The logic of a live call: starting and stopping the host's capture, feeding its transcript into the
// store, and deciding when to ask the coach for the next line. It lives with the app, not with the
// call screen, so a call keeps running while the user looks at other views; it ends by "End Call", when
// the workspace goes away (sign-out, an expired session, a reset setup) or when the window goes away.
import { create } from "zustand";
import { useDevices, usePreferences } from "../account/preferences";
import { useAuth } from "../account/authStore";
import { useOnboarding, type SellerProfile } from "../account/onboardingStore";
import { authConfigured } from "../shell/buildConfig";
import * as host from "../shell/host";
import { useServices } from "../shell/services";
import type { Unlisten } from "../shell/host";
import {
  BackendError,
  createTrace,
  fetchSttConfig as backendFetchSttConfig,
  requestCoaching as backendRequestCoaching,
  timingLine,
  type TimingTrace,
} from "../shell/backend";
import { useCallHealth } from "./callHealth";
import { createChime } from "./chime";
import { useConsent } from "./consent";
import {
  countWords,
  initialLiveCall,
  liveText,
  matchForm,
  OPENING_TRIGGER,
  useLiveCall,
  type LiveCallState,
  type Speaker,
  type Turn,
} from "./liveCallStore";
import {
  initialLinePolicy,
  lineNotice,
  retryDelay,
  stepLine,
  type LineEvent,
  type LinePolicyState,
} from "./linePolicy";
import { watchWindowClose } from "./closeGuard";
import { journalCall, journalId, recoveredCall } from "./journal";
import { clearSaveError, closeRecap, discardCall, openRecap, quickSave, useRecap } from "./record";
import { stillUsable, unreachable } from "./speechConfig";

export const SPECULATIVE_DELAY_MS = 250;
export const SPECULATIVE_MIN_WORDS = 3;
export const START_FAILED = "We couldn't start the call. Check your audio devices in Settings and try again.";
export const NO_PROFILE = "Finish setup to get live coaching.";
/** After a side's speech stream gives up, the call tries to bring it back at this pace by itself. */
export const SPEECH_RETRY_MS = 15_000;
/** A Reconnect (by hand or by the clock) that failed, by why: the user sees what to do next. */
export const RECONNECT_NO_COACH =
  "Couldn't reconnect. Vocaro can't reach the coach for a new speech connection: check that its services are running. It tries again every 15 seconds.";
export const RECONNECT_FAILED =
  "Couldn't reconnect. The audio couldn't be restarted; Vocaro tries again every 15 seconds. If it keeps failing, pick another device under Test Mic, or end the call (its transcript is kept) and start a new one.";
/** A device switch failed and so did going back to the device before it: that side is not heard now. */
export const sideLostOnSwitch = (side: Speaker) =>
  `We lost the ${side} audio while switching devices. Pick another device under Test Mic, or press Reconnect.`;

/** No speech config: the backend that hands them out cannot be reached and none is kept. */
class NoSpeechConfig extends Error {}

/** Whether asking the coach again may help: it could not be reached, or failed on its side. */
const worthRetrying = (err: unknown) =>
  err instanceof BackendError ? err.status >= 500 || err.status === 429 || err.status === 408 : true;

/** What the controller needs from the outside; tests hand in stand-ins. */
export interface CallDeps {
  fetchSttConfig: typeof backendFetchSttConfig;
  requestCoaching: typeof backendRequestCoaching;
  profile: () => SellerProfile | null;
  chime: () => void;
  /** A latency trace for a request committed at the given time, or null when timing is off. */
  trace: (commitTime: number) => TimingTrace | null;
  /** Monotonic clock for commit times. */
  monotonic: () => number;
  log: (line: string) => void;
  /** Who is using the app now: the signed-in user's id, "local" without sign-in, null when signed out. */
  owner: () => string | null;
}

/** The signed-in user's id; in local-only mode everyone is the one local user. */
export const currentOwner = (): string | null => (authConfigured ? (useAuth.getState().user?.id ?? null) : "local");

const defaultDeps = (): CallDeps => ({
  fetchSttConfig: backendFetchSttConfig,
  requestCoaching: backendRequestCoaching,
  profile: () => useOnboarding.getState().profile,
  chime: createChime(),
  trace: (commitTime) => createTrace(commitTime),
  monotonic: () => performance.now(),
  log: (line) => console.log(line),
  owner: currentOwner,
});

interface CallUiState {
  /** The recording notice is showing. */
  noticeOpen: boolean;
  muted: boolean;
  /** "Test Mic" opened the call's device lists. */
  devicesOpen: boolean;
  /** A start waits for the coach to hand out a speech config; it asks again with back-off meanwhile. */
  coachWait: boolean;
  /** Why the last Reconnect failed, in the user's words; null when it worked or none was tried. */
  reconnectFailure: string | null;
  /** The side whose device list in the call-screen notice should take the focus (the sidebar's way there). */
  deviceFocus: Speaker | null;
}

/** Screen-facing state the controller owns but the screen draws. */
export const useCallUi = create<CallUiState>()(() => ({
  noticeOpen: false,
  muted: false,
  devicesOpen: false,
  coachWait: false,
  reconnectFailure: null,
  deviceFocus: null,
}));

const store = () => useLiveCall.getState();

/**
 * A line's stopwatch: from the prospect's end of speech (the final result that closed the turn) to the
 * first words of the line on screen. A speculative line learns its end of speech only when the turn
 * closes with its words; a line already showing by then was ready at once (0 s).
 */
interface LineClock {
  request: AbortController;
  key?: string;
  endAt: number | null;
  firstAt: number | null;
  done: boolean;
}

export class CallController {
  private readonly deps: CallDeps;
  private unsubscribers: Unlisten[] = [];
  private running: AbortController | null = null;
  private specTimer: ReturnType<typeof setTimeout> | null = null;
  private specKey: string | null = null;
  private handledTurnId: string | null = null;
  /** The committed prospect turn left to the speculative request that guessed its words. */
  private coveredTurnId: string | null = null;
  private openingSent = false;
  private stopping = false;
  private clock: LineClock | null = null;
  /** When the last handled prospect turn closed. */
  private turnEnd: { id: string; at: number } | null = null;
  private detachStore: (() => void) | null = null;
  private detachJournal: (() => void) | null = null;
  private detachServices: (() => void) | null = null;
  /** Bumped when a start under way is abandoned, so its late steps know to undo themselves. */
  private startGeneration = 0;
  /** Who started the call in the store; its transcript and recap are theirs only. */
  private callOwner: string | null = null;
  /** The call ended with its owner signed out; its recap is due when they are back. */
  private recapWaiting = false;
  /** Whether the line on show is still current, and when to ask again. */
  private line: LinePolicyState = initialLinePolicy;
  private lineTimer: ReturnType<typeof setTimeout> | null = null;
  /** The last speech config the backend gave; starts a call while the backend cannot be reached. */
  private keptConfig: Record<string, unknown> | null = null;
  /** The next automatic reconnect of a speech stream that gave up. */
  private speechTimer: ReturnType<typeof setTimeout> | null = null;
  private restarting = false;
  /** Ends the wait before the next attempt at a start's speech config; null while no start waits. */
  private startWake: (() => void) | null = null;

  constructor(deps: Partial<CallDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  /** Starts watching the store for the coaching triggers. */
  attach(): this {
    this.detachStore ??= useLiveCall.subscribe((state, prev) => this.onStoreChange(state, prev));
    this.detachServices ??= useServices.subscribe((state, prev) => {
      // The app's own coach went away or came back: the line policy dims the line meanwhile and, once the
      // coach is back, asks again for the line that failed.
      const up = state.status?.coach.state === "ready";
      if (up === (prev.status?.coach.state === "ready")) return;
      // A start waiting for a speech config asks at once instead of at the end of its back-off.
      if (up) this.startWake?.();
      if (store().status !== "listening") return;
      this.coachService(up);
    });
    return this;
  }

  detach() {
    // A start still waiting for the coach would otherwise go on asking with no one to watch it.
    if (this.startWake) this.abandonStart();
    this.detachStore?.();
    this.detachStore = null;
    this.detachServices?.();
    this.detachServices = null;
    this.stopJournal();
    this.tearDown();
    this.resetLine();
  }

  // ---- screen operations ----

  /** The main button while no call runs. */
  async start(): Promise<void> {
    const status = store().status;
    if (status !== "idle" && status !== "ended") return;
    if (!useConsent.getState().accepted) {
      useCallUi.setState({ noticeOpen: true });
      return;
    }
    await this.begin();
  }

  async acceptNotice(): Promise<void> {
    useConsent.getState().accept();
    useCallUi.setState({ noticeOpen: false });
    await this.begin();
  }

  dismissNotice() {
    useCallUi.setState({ noticeOpen: false });
  }

  /** The main button during a call. */
  async stop(): Promise<void> {
    if (await this.end()) this.offerRecap();
    // Nothing was said: there is no call to keep, nor a journal of one.
    else if (store().status === "ended") discardCall();
  }

  /** A session end: the call ends and is saved at once, as with the recap off. */
  async endAndSave(): Promise<void> {
    if (await this.end()) await quickSave();
  }

  /** Ends a live call: the host lets go, pending words are committed. True when the call has turns. */
  private async end(): Promise<boolean> {
    if (store().status !== "listening" || this.stopping) return false;
    this.stopping = true;
    try {
      this.cancelSpeculative();
      this.cancelRunning();
      await host.stopCall().catch(() => {});
      this.tearDown();
      if (useCallUi.getState().muted) {
        useCallUi.setState({ muted: false });
        await host.setMuted(false).catch(() => {});
      }
      store().endCall();
      // After the end's last commits, which the journal takes too.
      this.stopJournal();
      useCallUi.setState({ reconnectFailure: null, deviceFocus: null });
      useCallHealth.getState().clear();
      return store().turns.length > 0;
    } finally {
      this.stopping = false;
    }
  }

  private offerRecap() {
    if (usePreferences.getState().postCallRecap) openRecap();
    else void quickSave();
  }

  /**
   * The workspace is going away (sign-out, an expired session, a reset setup): a live call ends as "End
   * Call" would, and a start under way is dropped. What follows a call (its recap, or the save at once
   * when the recap is off) is for the person who made it: when they are no longer signed in, it waits for
   * the next showing of the workspace, and happens only if they are the one back.
   */
  async leaveWorkspace(): Promise<void> {
    const status = store().status;
    if (status === "connecting") {
      this.abandonStart();
      return;
    }
    if (status !== "listening" || !(await this.end())) return;
    if (this.deps.owner() === this.callOwner) this.offerRecap();
    else this.recapWaiting = true;
  }

  /**
   * The workspace is showing (again). The person who made the last call gets its waiting recap; anyone
   * else never sees that call: its recap is dropped unsaved and its transcript and lines are cleared.
   */
  enterWorkspace() {
    if (store().status !== "ended") return;
    const waiting = this.recapWaiting;
    this.recapWaiting = false;
    if (this.deps.owner() === this.callOwner) {
      if (waiting) this.offerRecap();
      return;
    }
    closeRecap();
    clearSaveError();
    useLiveCall.setState({ ...initialLiveCall });
  }

  /** "Cancel" while a start waits for the coach. */
  cancelStart() {
    if (store().status === "connecting") this.abandonStart();
  }

  /** A start under way is dropped: whatever it already started on the host is stopped. */
  private abandonStart() {
    this.startGeneration++;
    this.endStartWait();
    this.tearDown();
    void host.stopCall().catch(() => {});
    useLiveCall.setState({ status: "idle" });
  }

  /**
   * "Reconnect" after a side's speech stream gave up: the host starts those sides again inside the same
   * call, so its transcript, lines and clock go on. Also run every 15 s by itself while a side is down.
   */
  async reconnectSpeech(): Promise<void> {
    const sides = [...store().speechDown];
    if (store().status !== "listening" || sides.length === 0 || this.restarting) return;
    this.restarting = true;
    try {
      const config = await this.speechConfig();
      for (const side of sides) {
        if (store().status !== "listening") return;
        await host.restartSide({ side, device: chosenDevice(side), config });
        store().beginReconnect([side]);
      }
      useCallUi.setState({ reconnectFailure: null });
    } catch (err) {
      // The sides not restarted stay down; the next attempt (by hand or by the clock) tries again.
      console.warn("[call] couldn't reconnect the speech service:", host.describeError(err));
      if (store().status === "listening") useCallUi.setState({ reconnectFailure: reconnectFailure(err) });
    } finally {
      this.restarting = false;
      this.scheduleSpeechRetry();
    }
  }

  /**
   * The user picked another device for a side during the call: the host restarts that side's capture on
   * it while the call and its transcript go on, and only then does it become the chosen device. Rejects
   * with the host's text when the side could not be restarted there; the side then goes back to the
   * device it had.
   */
  async switchDevice(side: Speaker, device: string | null): Promise<void> {
    if (store().status !== "listening") {
      chooseDevice(side, device);
      return;
    }
    // A config that cannot be had leaves the side as it was: nothing has been stopped yet.
    const config = await this.speechConfig();
    try {
      await host.restartSide({ side, device, config });
    } catch (err) {
      await this.restoreSide(side, config);
      throw err;
    }
    chooseDevice(side, device);
    store().sideRestarted(side);
  }

  /** The host let go of the side before it failed on the new device: back to the chosen one. */
  private async restoreSide(side: Speaker, config: Record<string, unknown>) {
    if (store().status !== "listening") return;
    try {
      await host.restartSide({ side, device: chosenDevice(side), config });
      store().sideRestarted(side);
    } catch (err) {
      console.warn("[call] couldn't go back to the earlier device:", host.describeError(err));
      if (store().status === "listening") store().setError(sideLostOnSwitch(side));
    }
  }

  private scheduleSpeechRetry() {
    if (this.speechTimer !== null || store().status !== "listening" || store().speechDown.length === 0) return;
    this.speechTimer = setTimeout(() => {
      this.speechTimer = null;
      void this.reconnectSpeech();
    }, SPEECH_RETRY_MS);
  }

  private cancelSpeechRetry() {
    if (this.speechTimer !== null) clearTimeout(this.speechTimer);
    this.speechTimer = null;
  }

  /** "Retry" on a coach notice: ask again now instead of at the end of the wait. */
  retryCoach() {
    if (this.startWake) this.startWake();
    else this.lineStep({ type: "retry" });
  }

  /** Another source (the host's service supervisor) reports the coach down or back. */
  coachService(up: boolean) {
    this.lineStep({ type: up ? "serviceUp" : "serviceDown" });
  }

  /**
   * Fetches a speech config ahead of the next call, so a call can start even while the backend is
   * unreachable. A failure here is left for the start itself to report.
   */
  async prepare(): Promise<void> {
    if (stillUsable(this.keptConfig, Date.now())) return;
    try {
      this.keptConfig = await this.deps.fetchSttConfig();
    } catch {
      // the start asks again and says what is wrong
    }
  }

  async toggleMute(): Promise<void> {
    if (store().status !== "listening") return;
    const muted = !useCallUi.getState().muted;
    useCallUi.setState({ muted });
    await host.setMuted(muted).catch(() => {});
  }

  /** The window is going away: let go of the host's call. The store is left as it is, and so is the journal. */
  close() {
    this.stopJournal();
    this.tearDown();
    void host.stopCall().catch(() => {});
  }

  // ---- start ----

  private async begin() {
    // A second press while the first start is under way must not start the host twice.
    const status = store().status;
    if (status === "connecting" || status === "listening") return;
    useCallUi.setState({ muted: false, devicesOpen: false, reconnectFailure: null, deviceFocus: null });
    closeRecap();
    clearSaveError();
    store().beginConnecting();
    this.callOwner = this.deps.owner();
    this.recapWaiting = false;
    const generation = this.startGeneration;
    const abandoned = () => generation !== this.startGeneration;
    useCallHealth.getState().reset();
    try {
      const config = await this.startConfig(abandoned);
      if (config === null || abandoned()) return;
      this.unsubscribers.push(
        host.onTranscript((fragment) =>
          store().applyTranscript(fragment, { echo: useCallHealth.getState().health.user === "echo" }),
        ),
      );
      this.unsubscribers.push(
        host.onTranscriptGap(({ speaker }) => {
          store().applyGap(speaker);
          useCallHealth.getState().applyGap();
        }),
      );
      this.unsubscribers.push(host.onAudioLevel((payload) => useCallHealth.getState().applyLevel(payload)));
      this.unsubscribers.push(host.onAudioHealth((payload) => useCallHealth.getState().applyHealth(payload)));
      this.unsubscribers.push(host.onCallError((message) => store().setError(message)));
      this.unsubscribers.push(host.onSttReconnecting((side) => store().setReconnecting(side)));
      this.unsubscribers.push(host.onSttConnected((side) => store().setConnected(side)));
      const { micDevice, systemDevice } = useDevices.getState();
      await host.startCall({ config, micDevice, systemDevice });
      if (abandoned()) {
        // The workspace went away while the host was starting: let go of what it started.
        void host.stopCall().catch(() => {});
        return;
      }
      store().beginListening();
      const startedAt = store().startedAt ?? Date.now();
      const journal = journalId(startedAt);
      useRecap.setState({ journal, recoveredFrom: null });
      this.detachJournal = journalCall(journal, startedAt, this.callOwner);
    } catch (err) {
      if (abandoned()) return;
      this.tearDown();
      useCallHealth.getState().clear();
      store().setError(err instanceof Error ? err.message : START_FAILED);
      useLiveCall.setState({ status: "idle" });
    }
  }

  /**
   * The speech config a start needs. While the coach cannot be reached and none is kept, the start waits
   * and asks again with the coach's back-off (Retry or the coach's return asks at once); the transcript
   * starts as soon as one comes. Null when the start was dropped meanwhile.
   */
  private async startConfig(abandoned: () => boolean): Promise<Record<string, unknown> | null> {
    for (let failures = 1; ; failures++) {
      try {
        const config = await this.speechConfig();
        this.endStartWait();
        return config;
      } catch (err) {
        if (!(err instanceof NoSpeechConfig) || abandoned()) {
          this.endStartWait();
          throw err;
        }
      }
      useCallUi.setState({ coachWait: true });
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, retryDelay(failures));
        this.startWake = () => {
          clearTimeout(timer);
          wake();
        };
      });
      this.startWake = null;
      if (abandoned()) return null;
    }
  }

  private endStartWait() {
    const wake = this.startWake;
    this.startWake = null;
    wake?.();
    if (useCallUi.getState().coachWait) useCallUi.setState({ coachWait: false });
  }

  /** A fresh speech config; one kept from earlier when the backend cannot be reached at all. */
  private async speechConfig(): Promise<Record<string, unknown>> {
    try {
      this.keptConfig = await this.deps.fetchSttConfig();
      return this.keptConfig;
    } catch (err) {
      if (!unreachable(err)) throw err;
      if (stillUsable(this.keptConfig, Date.now())) return this.keptConfig;
      throw new NoSpeechConfig("no speech config: the coach cannot be reached and none is kept", { cause: err });
    }
  }

  private stopJournal() {
    this.detachJournal?.();
    this.detachJournal = null;
  }

  /**
   * At the workspace's showing with no call: a call a crash ended is offered in the recap, to the person
   * who made it. True when it is (the Call view shows the recap).
   */
  async offerRecovered(): Promise<boolean> {
    const idle = () => store().status === "idle" && !useRecap.getState().open;
    // A journal that kept no turn holds nothing to save; the next one is looked at.
    for (let tries = 0; tries < 3 && idle(); tries++) {
      let found: Awaited<ReturnType<typeof host.recoveredCall>>;
      try {
        found = await host.recoveredCall();
      } catch {
        return false; // no host (a plain browser), or no journal folder: nothing to offer
      }
      const owner = this.deps.owner();
      if (!found || !idle() || owner === null || (found.owner !== null && found.owner !== owner)) return false;
      const call = recoveredCall(found);
      if (call.turns.length === 0) {
        await host.discardCallJournal(found.id).catch(() => {});
        continue;
      }
      useLiveCall.setState({ ...initialLiveCall, status: "ended", ...call });
      this.callOwner = owner;
      useRecap.setState({ open: true, saveError: null, journal: found.id, recoveredFrom: found.startedAt });
      return true;
    }
    return false;
  }

  private tearDown() {
    for (const unsubscribe of this.unsubscribers.splice(0)) {
      try {
        unsubscribe();
      } catch {
        // A host that has gone away has nothing left to unsubscribe.
      }
    }
    this.cancelRunning();
    this.cancelSpeculative();
    this.cancelSpeechRetry();
  }

  // ---- the line on show ----

  private lineStep(event: LineEvent) {
    const now = Date.now();
    const { state, actions } = stepLine(this.line, event, now);
    this.line = state;
    const notice = lineNotice(state, now);
    if (store().lineNotice !== notice) useLiveCall.setState({ lineNotice: notice });
    for (const action of actions) {
      if (action.type === "wake") {
        if (this.lineTimer !== null) clearTimeout(this.lineTimer);
        this.lineTimer = setTimeout(
          () => {
            this.lineTimer = null;
            this.lineStep({ type: "tick" });
          },
          Math.max(0, action.at - now),
        );
      } else if (action.type === "abort") {
        this.cancelRunning();
        useLiveCall.setState({ suggesting: false });
      } else if (store().status === "listening") {
        // Ask about the transcript as it stands: a later turn is the one owed a line by now.
        this.send([...store().turns], this.deps.monotonic());
      }
    }
  }

  private resetLine() {
    if (this.lineTimer !== null) clearTimeout(this.lineTimer);
    this.lineTimer = null;
    this.lineStep({ type: "reset" });
  }

  // ---- triggers ----

  private onStoreChange(state: LiveCallState, prev: LiveCallState) {
    const statusChanged = state.status !== prev.status;
    if (statusChanged) {
      if (state.status !== "listening") this.resetLine();
      if (state.status === "idle" || state.status === "connecting") {
        this.openingSent = false;
        this.handledTurnId = null;
        this.coveredTurnId = null;
        this.specKey = null;
      } else if (state.status === "listening" && !this.openingSent) {
        this.openingSent = true;
        this.handledTurnId = null;
        this.coveredTurnId = null;
        this.specKey = null;
        this.lineStep({ type: "owed" });
        this.send([], this.deps.monotonic());
      }
    }

    const live = liveText(state, "prospect");
    if (statusChanged || live !== liveText(prev, "prospect")) {
      this.cancelSpeculative();
      if (
        state.status === "listening" &&
        live !== "" &&
        countWords(live) >= SPECULATIVE_MIN_WORDS &&
        matchForm(live) !== this.specKey
      ) {
        this.specTimer = setTimeout(() => this.fireSpeculative(live), SPECULATIVE_DELAY_MS);
      }
    }

    if (state.status === "listening" && state.turns !== prev.turns) this.onTurns(state.turns);
    if (state.speechDown !== prev.speechDown) this.scheduleSpeechRetry();
  }

  private fireSpeculative(text: string) {
    this.specTimer = null;
    const s = store();
    if (s.status !== "listening") return;
    if (liveText(s, "prospect") !== text) return;
    const key = matchForm(text);
    if (key === this.specKey) return;
    this.specKey = key;
    const extra: Turn = {
      id: "speculative",
      speaker: "prospect",
      text,
      at: s.startedAt === null ? 0 : Date.now() - s.startedAt,
    };
    this.send([...s.turns, extra], this.deps.monotonic(), key);
  }

  private onTurns(turns: readonly Turn[]) {
    const last = turns[turns.length - 1];
    if (!last || last.speaker !== "prospect" || last.id === this.handledTurnId) return;
    this.handledTurnId = last.id;
    const endAt = this.deps.monotonic();
    this.turnEnd = { id: last.id, at: endAt };
    if (this.specKey !== null && this.specKey === matchForm(last.text)) {
      // The speculative request answers these words; should it fail, this turn is asked about after all.
      this.coveredTurnId = last.id;
      // Its line's stopwatch now knows when the prospect finished.
      const clock = this.clock;
      // Unless its words are on screen already, this turn is owed a line like any other.
      if (!(clock && clock.key === this.specKey && clock.firstAt !== null)) this.lineStep({ type: "owed" });
      if (clock && clock.key === this.specKey && clock.endAt === null) {
        clock.endAt = endAt;
        if (clock.firstAt !== null) this.stopClock(clock);
      }
      return;
    }
    this.coveredTurnId = null;
    this.lineStep({ type: "owed" });
    this.send([...turns], endAt);
  }

  private stopClock(clock: LineClock) {
    if (clock.done || clock.endAt === null || clock.firstAt === null) return;
    clock.done = true;
    store().recordLatency(Math.max(0, clock.firstAt - clock.endAt));
  }

  private cancelSpeculative() {
    if (this.specTimer !== null) clearTimeout(this.specTimer);
    this.specTimer = null;
  }

  private cancelRunning() {
    this.running?.abort();
    this.running = null;
  }

  // ---- sending ----

  private send(transcript: readonly Turn[], commitTime: number, key?: string) {
    const profile = this.deps.profile();
    if (!profile) {
      store().failSuggestion(NO_PROFILE);
      return;
    }
    const trace = this.deps.trace(commitTime);
    this.cancelRunning();
    const request = new AbortController();
    this.running = request;
    store().startSuggesting();
    this.lineStep({ type: "sent" });
    const current = () => !request.signal.aborted;
    // Only a committed turn's request knows the end of speech now; the opening line has none.
    const last = transcript[transcript.length - 1];
    const answersTurn = key === undefined && last?.speaker === "prospect";
    const endAt = !answersTurn ? null : this.turnEnd?.id === last.id ? this.turnEnd.at : commitTime;
    const clock: LineClock = { request, key, endAt, firstAt: null, done: false };
    this.clock = clock;
    const trigger = [...transcript].reverse().find((t) => t.speaker === "prospect")?.text ?? OPENING_TRIGGER;

    this.deps
      .requestCoaching(
        profile,
        transcript,
        (display) => {
          // A reply that opens with blanks has nothing to show yet; the previous line stays until words come.
          if (!current() || display === "") return;
          if (clock.firstAt === null) {
            clock.firstAt = this.deps.monotonic();
            store().clearLatency();
            useLiveCall.setState({ lineTrigger: trigger });
            this.lineStep({ type: "words" });
            store().setSuggestionSay(display);
            if (clock.endAt !== null) this.stopClock(clock);
            return;
          }
          store().setSuggestionSay(display);
        },
        request.signal,
        trace,
      )
      .then(
        ({ say, meta }) => {
          if (!current()) return;
          if (this.running === request) this.running = null;
          if (trace) this.deps.log(timingLine(trace));
          if (say.trim() !== "") useLiveCall.setState({ lineTrigger: trigger });
          this.lineStep({ type: "done" });
          store().finishSuggestion(say, meta);
          store().recordSuggestion(trigger, say, meta);
          if (say.trim() !== "" && usePreferences.getState().soundOnCue) this.deps.chime();
        },
        (err: unknown) => {
          if (!current()) return;
          if (this.running === request) this.running = null;
          this.lineStep({ type: "failed", retryable: worthRetrying(err) });
          if (key !== undefined) {
            if (this.specKey === key) {
              this.specKey = null;
              const covered = this.coveredTurnId;
              this.coveredTurnId = null;
              if (covered !== null && store().status === "listening" && store().turns.some((t) => t.id === covered)) {
                // The turn closed while the guess was out and was left to it: it still gets its answer.
                this.send([...store().turns], this.deps.monotonic());
              } else {
                // Nothing to show for a guess that failed, but the panel must not keep "thinking…"; the
                // turn's closing, when it comes, asks again.
                useLiveCall.setState({ suggesting: false });
              }
            } else {
              this.send([...store().turns], this.deps.monotonic());
            }
            return;
          }
          store().failSuggestion(err instanceof Error ? err.message : String(err));
        },
      );
  }
}

/** The device chosen in Settings for a side; null for the system default. */
const chosenDevice = (side: Speaker) =>
  side === "user" ? useDevices.getState().micDevice : useDevices.getState().systemDevice;

function chooseDevice(side: Speaker, device: string | null) {
  if (side === "user") useDevices.getState().setMicDevice(device);
  else useDevices.getState().setSystemDevice(device);
}

/** What a failed Reconnect tells the user: the backend's own words for a refusal, else what to do. */
function reconnectFailure(err: unknown): string {
  if (err instanceof NoSpeechConfig) return RECONNECT_NO_COACH;
  if (err instanceof BackendError) return `Couldn't reconnect. ${err.message}`;
  return RECONNECT_FAILED;
}

let appController: CallController | null = null;

/** The app's one controller, created and attached on first use; the window's going away ends its call. */
export function callController(): CallController {
  if (!appController) {
    appController = new CallController().attach();
    const controller = appController;
    watchWindowClose(controller);
    window.addEventListener("pagehide", () => {
      if (store().status === "listening" || store().status === "connecting") controller.close();
    });
  }
  return appController;
}
