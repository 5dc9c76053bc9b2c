// Account-side screens the shell routes to: onboarding, Welcome back, and the settings placeholders.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { openExternal } from "../shell/opener";
import { authConfigured, websitePage } from "../shell/settings";
import { ChatComposer, ChatMessages, PrimaryButton, Spinner, StepFrame, TextButton, useListEntrance } from "../theme";
import "./account.css";
import { useAuth } from "./authStore";
import { CallingAppPanel } from "./CallingAppPanel";
import { correctionPrompt, GREETING, useGuideChat } from "./guide";
import { signOut } from "./auth";
import { resumeStep, useOnboarding, type OnboardingStep } from "./onboardingStore";
import { saveProfile } from "./profileSync";
import { RESTORE_FAILED, restoreSetup, useSetupRestore } from "./setupRestore";
import { SignInForm } from "./SignInForm";

export { SettingsView } from "./settings/SettingsView";

export { AccountView } from "./settings/AccountView";

export { CallsInfoView } from "./settings/CallsInfoView";

type ShownStep = Exclude<OnboardingStep, "done">;

const FRAMES: Record<ShownStep, { index: number; width: number }> = {
  welcome: { index: 0, width: 560 },
  chat: { index: 1, width: 580 },
  recap: { index: 2, width: 560 },
  account: { index: 3, width: 460 },
  calls: { index: 4, width: 560 },
};

export function OnboardingScreen({ step: stored }: { step: OnboardingStep }) {
  // Signing in from the welcome screen is the welcome screen's own choice, not a stored step.
  const [signingIn, setSigningIn] = useState(false);
  // A stored "done" with a part of the setup missing resumes where that part is made.
  const step = useOnboarding((s) => resumeStep({ ...s, step: stored }));
  const restore = useSetupRestore((s) => s.status);
  useEffect(() => {
    if (step !== "welcome") setSigningIn(false);
  }, [step]);
  // A signed-in user's saved setup is on its way, or couldn't be read.
  if (restore !== "idle" && authConfigured) return <WelcomeBackScreen />;
  if (step === "welcome" && signingIn && authConfigured) return <RestoringWelcomeBack onBack={() => setSigningIn(false)} />;
  const frame = FRAMES[step];
  return (
    <StepFrame key={step} stepIndex={frame.index} maxWidth={frame.width}>
      {step === "welcome" && <WelcomeStep onSignIn={() => setSigningIn(true)} />}
      {step === "chat" && <ChatStep />}
      {step === "recap" && <RecapStep />}
      {step === "account" && <AccountStep />}
      {step === "calls" && <CallsStep />}
    </StepFrame>
  );
}

function WelcomeStep({ onSignIn }: { onSignIn: () => void }) {
  const setStep = useOnboarding((s) => s.setStep);
  return (
    <div className="vo-onboarding">
      <h1 className="vo-h1 vo-title">Your calm voice on every cold call</h1>
      <p className="vo-lead">
        Vocaro listens to your live calls and quietly tells you exactly what to say next — like a sales pro in your
        ear. First, a quick setup so your assistant feels tailor-made.
      </p>
      <ol className="vo-welcome-list">
        {[
          "Tell us a bit about what you sell — takes a minute.",
          "We tune your assistant to your offer and your buyers.",
          "On a call, it hears the objection and shows you what to say.",
        ].map((text, i) => (
          <li key={i}>
            <span className="vo-welcome-number" aria-hidden="true">
              {i + 1}
            </span>
            {text}
          </li>
        ))}
      </ol>
      <div className="vo-actions-row">
        <PrimaryButton autoFocus onClick={() => setStep("chat")}>
          Get started →
        </PrimaryButton>
        <span className="vo-muted">Takes about a minute</span>
      </div>
      {authConfigured && (
        <p className="vo-welcome-signin">
          Already have an account? <TextButton onClick={onSignIn}>Sign in</TextButton>
        </p>
      )}
      <p className="vo-footnote">Nothing is recorded. Audio is processed live and discarded.</p>
    </div>
  );
}

function ChatStep() {
  const messages = useOnboarding((s) => s.messages);
  const { streaming, building, partial, error, send } = useGuideChat();
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (useOnboarding.getState().messages.length === 0) {
      useOnboarding.getState().setMessages([{ role: "assistant", content: GREETING }]);
    }
  }, []);

  useLayoutEffect(() => {
    const el = panel.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages, partial, streaming, building]);

  return (
    <div className="vo-onboarding">
      <h1 className="vo-eyebrow">Meet Ruvi · your setup guide</h1>
      <div className="vo-chat">
        <div ref={panel} className="vo-inset vo-chat-panel vo-focus" role="log" aria-label="Conversation with Ruvi" tabIndex={0}>
          <ChatMessages messages={messages} streaming={streaming} partial={partial} typingLabel="Ruvi is typing" />
          {building && (
            <div className="vo-chat-building" role="status">
              <Spinner /> Setting up your assistant…
            </div>
          )}
        </div>
        {error && (
          <p className="vo-chat-error" role="alert">
            {error}
          </p>
        )}
        <ChatComposer
          label="Your answer"
          placeholder="Type your answer…"
          locked={streaming || building}
          onSend={(text) => void send(text)}
        />
      </div>
    </div>
  );
}

const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

function RecapCard({ icon, tone, text }: { icon: string; tone: "brand" | "success"; text: string }) {
  return (
    <div className="vo-recap-card">
      <span className={`vo-recap-icon vo-recap-icon-${tone}`} aria-hidden="true">
        {icon}
      </span>
      <span className="vo-recap-text">{text}</span>
    </div>
  );
}

function RecapStep() {
  const profile = useOnboarding((s) => s.profile);
  const setStep = useOnboarding((s) => s.setStep);
  const learningsRef = useListEntrance<HTMLDivElement>("slide");
  const approachRef = useListEntrance<HTMLDivElement>("slide");
  if (!profile) {
    return (
      <div className="vo-onboarding">
        <p className="vo-lead">Let's finish your quick setup first.</p>
        <PrimaryButton onClick={() => setStep("chat")}>Back to setup</PrimaryButton>
      </div>
    );
  }
  const name = typeof profile.firstName === "string" && profile.firstName.trim() ? profile.firstName : "there";
  const learnings = textList(profile.recap?.learnings).slice(0, 3);
  const approach = textList(profile.recap?.approach).slice(0, 2);
  const correct = () => {
    const store = useOnboarding.getState();
    store.addMessage({ role: "assistant", content: correctionPrompt(store.profile) });
    store.setStep("chat");
  };
  return (
    <div className="vo-onboarding">
      <div className="vo-eyebrow">Here's what I've got</div>
      <h1 className="vo-large-title vo-title">Does this sound like you, {name}?</h1>
      <h2 className="vo-label vo-section-label">About your business</h2>
      <div ref={learningsRef} className="vo-recap-list">
        {learnings.map((t, i) => (
          <RecapCard key={i} icon="✦" tone="brand" text={t} />
        ))}
      </div>
      <h2 className="vo-label vo-section-label">How we'll help you sell</h2>
      <div ref={approachRef} className="vo-recap-list">
        {approach.map((t, i) => (
          <RecapCard key={i} icon="➤" tone="success" text={t} />
        ))}
      </div>
      <div className="vo-actions-row">
        <PrimaryButton autoFocus onClick={() => setStep("account")}>
          Looks right — continue →
        </PrimaryButton>
        <TextButton onClick={correct}>Something look wrong?</TextButton>
      </div>
    </div>
  );
}

/** Runs `action` once per showing, as soon as the user is signed in and known. */
function useOnceSignedIn(action: (userId: string) => Promise<void>) {
  const status = useAuth((s) => s.status);
  const userId = useAuth((s) => s.user?.id);
  const ran = useRef(false);
  useEffect(() => {
    if (status !== "authenticated" || !userId || ran.current) return;
    ran.current = true;
    void action(userId);
  }, [status, userId, action]);
}

async function finishAccount(userId: string) {
  const profile = useOnboarding.getState().profile;
  // Wait for the row to exist before onboarding ends; a failure is logged by the sync and ignored here.
  if (profile) await saveProfile(userId, profile);
  const store = useOnboarding.getState();
  store.markAccountCreated();
  store.setStep("calls");
}

function AccountStep() {
  const setStep = useOnboarding((s) => s.setStep);
  useOnceSignedIn(finishAccount);
  const restore = useSetupRestore((s) => s.status);
  return (
    <div className="vo-onboarding">
      <div className="vo-eyebrow">Almost there</div>
      <h1 className="vo-large-title vo-title">Create your account</h1>
      <p className="vo-lead">
        So we can save your setup and pick up wherever you are. No password — we'll email you a secure link and a
        code.
      </p>
      {authConfigured ? (
        <>
          <SignInForm createUser sendLabel="Create my account →" />
          <DeepLinkLines hidden={restore !== "idle"} />
        </>
      ) : (
        <>
          <div className="vo-inset vo-note">
            We'll keep your setup saved on this device for now — you're all set to keep going.
          </div>
          <PrimaryButton
            className="vo-full"
            autoFocus
            onClick={() => {
              const store = useOnboarding.getState();
              store.markAccountCreated();
              store.setStep("calls");
            }}
          >
            Continue →
          </PrimaryButton>
        </>
      )}
      <p className="vo-legal">
        By continuing you agree to our{" "}
        <button type="button" className="vo-inline-link vo-focus" onClick={() => void openExternal(websitePage("/terms"))}>
          Terms
        </button>{" "}
        and{" "}
        <button type="button" className="vo-inline-link vo-focus" onClick={() => void openExternal(websitePage("/privacy"))}>
          Privacy Policy
        </button>
        . Your call setup is saved to your account.
      </p>
      <TextButton onClick={() => setStep("recap")}>← Back</TextButton>
    </div>
  );
}

function CallsStep() {
  const finish = () => {
    const store = useOnboarding.getState();
    store.markCallsScreenSeen();
    store.setStep("done");
  };
  return (
    <CallingAppPanel
      footer={
        <div className="vo-actions-row vo-calls-footer">
          <PrimaryButton onClick={finish}>I've set this up — finish →</PrimaryButton>
          <TextButton onClick={finish}>Skip for now</TextButton>
        </div>
      }
    />
  );
}

/** Sign-in from the welcome screen: once signed in, the saved setup is fetched and decides where to go. */
function RestoringWelcomeBack({ onBack }: { onBack: () => void }) {
  useOnceSignedIn(restoreSetup);
  return <WelcomeBackScreen onBack={onBack} />;
}

/** How the last sign-in link went: being checked, or why it failed. */
function DeepLinkLines({ hidden = false }: { hidden?: boolean }) {
  const deepLinkStatus = useAuth((s) => s.deepLinkStatus);
  const deepLinkError = useAuth((s) => s.deepLinkError);
  if (hidden) return null;
  if (deepLinkStatus === "verifying") {
    return (
      <p className="vo-signin-info" role="status">
        Checking your sign-in link…
      </p>
    );
  }
  if (deepLinkStatus === "error" && deepLinkError) {
    return (
      <p className="vo-signin-error" role="alert">
        {deepLinkError}
      </p>
    );
  }
  return null;
}

/** A sign-in link that was ignored, said briefly over whatever screen is showing. */
export function IgnoredLinkNotice() {
  const status = useAuth((s) => s.deepLinkStatus);
  const message = useAuth((s) => s.deepLinkError);
  const setDeepLink = useAuth((s) => s.setDeepLink);
  if (status !== "ignored" || !message) return null;
  return (
    <div className="vo-link-notice" role="status">
      <span>{message}</span>
      <TextButton onClick={() => setDeepLink("idle")}>Dismiss</TextButton>
    </div>
  );
}

export interface WelcomeBackScreenProps {
  onBack?: () => void;
  /** Shows "Restoring your setup…" in the form's place; it also shows while a signed-in user's setup is fetched. */
  restoring?: boolean;
}

export function WelcomeBackScreen({ onBack, restoring: restoringProp = false }: WelcomeBackScreenProps) {
  const restore = useSetupRestore((s) => s.status);
  const restoring = restoringProp || restore === "restoring";
  const retry = () => {
    const { userId } = useSetupRestore.getState();
    if (userId) void restoreSetup(userId);
  };
  return (
    <StepFrame showProgress={false} maxWidth={460}>
      <div className="vo-onboarding">
        <div className="vo-eyebrow">Welcome back</div>
        <h1 className="vo-large-title vo-title">Sign in</h1>
        <p className="vo-lead">Enter your email and we'll send you a secure link and a 6-digit code.</p>
        {restoring ? (
          <p className="vo-restoring" role="status">
            Restoring your setup…
          </p>
        ) : restore === "failed" ? (
          <div className="vo-restore-failed">
            <p className="vo-signin-error" role="alert">
              {RESTORE_FAILED}
            </p>
            <PrimaryButton className="vo-full" autoFocus onClick={retry}>
              Try again
            </PrimaryButton>
            <TextButton onClick={() => void signOut()}>Sign out</TextButton>
          </div>
        ) : (
          <SignInForm createUser={false} sendLabel="Email me a link →" />
        )}
        <DeepLinkLines hidden={restoring || restore === "failed"} />
        {onBack && restore === "idle" && <TextButton onClick={onBack}>← Back</TextButton>}
      </div>
    </StepFrame>
  );
}
