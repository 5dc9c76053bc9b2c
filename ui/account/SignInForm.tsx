import { useEffect, useRef, useState, type FormEvent } from "react";
import { CheckboxRow, PrimaryButton, TextButton } from "../theme";
import { requestCode, verifyCode } from "./auth";
import { cleanCode, FALLBACKS, isValidEmail } from "./authWording";
import { isRemembered, setRemembered } from "./remember";

export const RESEND_SECONDS = 30;

export interface SignInFormProps {
  createUser: boolean;
  sendLabel: string;
}

/** Email, then the emailed code. Success is left to the auth client's sign-in event. */
export function SignInForm({ createUser, sendLabel }: SignInFormProps) {
  const [stage, setStage] = useState<"email" | "sent">("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const [remembered, setRememberedView] = useState(isRemembered);
  // The busy flag as of now, not as of the last render: a fast paste must not start a second verify.
  const busyRef = useRef(false);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((n) => Math.max(0, n - 1)), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const emailValid = isValidEmail(email);

  async function send(resend: boolean) {
    if (!isValidEmail(email)) {
      setError("Enter a valid email address.");
      return;
    }
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setInfo(null);
    const result = await requestCode(email, createUser);
    busyRef.current = false;
    setBusy(false);
    if (!result.ok) {
      setError(result.error || FALLBACKS.requestCode);
      return;
    }
    setStage("sent");
    setCountdown(RESEND_SECONDS);
    if (resend) setInfo("Sent again — check your inbox.");
  }

  async function verify(value: string) {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    const result = await verifyCode(email, value);
    busyRef.current = false;
    setBusy(false);
    if (!result.ok) setError(result.error || FALLBACKS.verifyCode);
  }

  function editCode(text: string) {
    const next = cleanCode(text);
    setCode(next);
    setError(null);
    if (next.length === 6 && !busyRef.current) void verify(next);
  }

  function flipRemembered(on: boolean) {
    setRemembered(on);
    setRememberedView(on);
  }

  if (stage === "email") {
    const submit = (e: FormEvent) => {
      e.preventDefault();
      void send(false);
    };
    return (
      <form className="vo-signin" onSubmit={submit} noValidate>
        <input
          className="vo-field vo-focus"
          type="email"
          aria-label="Email"
          placeholder="you@company.com"
          autoComplete="email"
          autoFocus
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          onKeyDown={(e) => {
            // The browser does not submit through a disabled button, but Enter must still explain why.
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send(false);
            }
          }}
        />
        {error && (
          <p className="vo-signin-error" role="alert">
            {error}
          </p>
        )}
        <CheckboxRow
          checked={remembered}
          onChange={flipRemembered}
          label="Remember me on this device"
          hint="Stay signed in so you don't have to log in next time."
        />
        <PrimaryButton type="submit" className="vo-full" disabled={busy || !emailValid}>
          {busy ? "Sending…" : sendLabel}
        </PrimaryButton>
        <p className="vo-signin-footnote">No password needed — we'll email you a 6-digit code to sign in.</p>
      </form>
    );
  }

  return (
    <form
      className="vo-signin"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        if (code.length === 6) void verify(code);
      }}
    >
      <div className="vo-inset vo-signin-sent">
        We emailed a 6-digit code to <span className="vo-bright">{email}</span>.
        <br />
        Enter it below to finish signing in.
      </div>
      <input
        className="vo-field vo-code-field vo-focus"
        type="text"
        inputMode="numeric"
        autoComplete="one-time-code"
        aria-label="6-digit code"
        placeholder="123456"
        maxLength={6}
        autoFocus
        value={code}
        onChange={(e) => editCode(e.target.value)}
        onPaste={(e) => {
          // A pasted "123 456" is longer than the field allows; take the digits before the limit cuts it.
          // The paste goes where the caret is, in place of any selection, like an ordinary paste.
          e.preventDefault();
          const field = e.currentTarget;
          const from = field.selectionStart ?? field.value.length;
          const to = field.selectionEnd ?? from;
          editCode(field.value.slice(0, from) + e.clipboardData.getData("text") + field.value.slice(to));
        }}
      />
      <PrimaryButton type="submit" className="vo-full" disabled={busy || code.length !== 6}>
        {busy ? "Verifying…" : "Verify code →"}
      </PrimaryButton>
      {error ? (
        <p className="vo-signin-error" role="alert">
          {error}
        </p>
      ) : (
        info && (
          <p className="vo-signin-info" role="status">
            {info}
          </p>
        )
      )}
      <div className="vo-signin-actions">
        <TextButton
          onClick={() => {
            setStage("email");
            setCode("");
            setError(null);
            setInfo(null);
          }}
        >
          ← Use a different email
        </TextButton>
        <TextButton disabled={busy || countdown > 0} onClick={() => void send(true)}>
          {countdown > 0 ? `Resend in ${countdown}s` : "Resend"}
        </TextButton>
      </div>
    </form>
  );
}
