import { signOut } from "../account/auth";
import { useOnboarding } from "../account/onboardingStore";
import { callNotices, speechState, TRANSCRIPTION_PAUSED } from "../call/callNotices";
import { SidebarHealthNotice } from "../call/CallHealth";
import { useLiveCall, type CallStatus } from "../call/liveCallStore";
import { classNames, Icon, Logo, StatusDot, type IconName, type Tone } from "../theme";
import { useNavigation, type View } from "./navigation";

const NAV: { view: View; label: string; icon: IconName; also?: View[] }[] = [
  { view: "call", label: "Call", icon: "handset" },
  { view: "history", label: "History", icon: "history" },
  { view: "settings", label: "Settings", icon: "gear", also: ["account", "calls-info"] },
];

const CALL_STATUS: Record<CallStatus, { tone: Tone; pulse: boolean; label: string }> = {
  listening: { tone: "cyan", pulse: true, label: "Live" },
  connecting: { tone: "warning", pulse: false, label: "Connecting…" },
  idle: { tone: "neutral", pulse: false, label: "Disconnected" },
  ended: { tone: "neutral", pulse: false, label: "Disconnected" },
};

export function callStatusLine(status: CallStatus) {
  return CALL_STATUS[status] ?? CALL_STATUS.idle;
}

function CallStatusLine() {
  const status = useLiveCall((s) => s.status);
  const error = useLiveCall((s) => s.error);
  const reconnecting = useLiveCall((s) => s.reconnecting);
  const paused = useLiveCall(speechState) !== "live";
  const line = paused
    ? { ...callStatusLine(status), label: TRANSCRIPTION_PAUSED, pulse: false }
    : callStatusLine(status);
  // The most pressing notice colours the dot; every notice is spelled out below the line, so a dropped
  // side or a lost stream is seen from any view.
  const notices = callNotices({ status, error, reconnecting });
  const tone = notices[0]?.tone ?? line.tone;
  return (
    <div className="vo-sidebar-status" role="status">
      <div className="vo-sidebar-status-line">
        <StatusDot tone={tone} pulse={line.pulse && notices.length === 0} size={7} />
        <span>{line.label}</span>
      </div>
      {notices.map((notice) => (
        <p
          key={notice.id}
          className={classNames("vo-sidebar-notice", `vo-tone-${notice.tone}`)}
          data-notice={notice.id}
        >
          {notice.text}
        </p>
      ))}
    </div>
  );
}

function UserCard({ authConfigured }: { authConfigured: boolean }) {
  const go = useNavigation((s) => s.go);
  const firstName = useOnboarding((s) => (typeof s.profile?.firstName === "string" ? s.profile.firstName.trim() : ""));
  const business = useOnboarding((s) =>
    typeof s.profile?.businessName === "string" ? s.profile.businessName.trim() : "",
  );
  const name = firstName || "You";
  const place = business || "Personal workspace";
  return (
    <div className="vo-user-card">
      {/* Named by what it shows and then what it does, so speech input finds it by the words on screen.
          The avatar's letter is drawn by the style sheet: it is a picture, not part of the visible label. */}
      <button
        type="button"
        className="vo-user-card-open vo-focus"
        aria-label={`${name}, ${place} — Open account`}
        onClick={() => go("account")}
      >
        <span className="vo-avatar" aria-hidden="true" data-initial={name.charAt(0).toUpperCase()} />
        <span className="vo-user-card-names">
          <span className="vo-user-card-name">{name}</span> <span className="vo-user-card-business">{place}</span>
        </span>
      </button>
      {authConfigured && (
        <button
          type="button"
          className="vo-icon-button vo-focus"
          aria-label="Sign out"
          title="Sign out"
          onClick={() => void signOut()}
        >
          <Icon name="signOut" size={16} />
        </button>
      )}
    </div>
  );
}

export function Sidebar({ authConfigured }: { authConfigured: boolean }) {
  const view = useNavigation((s) => s.view);
  const go = useNavigation((s) => s.go);
  return (
    <nav className="vo-sidebar" aria-label="Workspace">
      <button
        type="button"
        className="vo-sidebar-logo vo-focus"
        aria-label="Vocaro — go to Call"
        onClick={() => go("call")}
      >
        <Logo height={40} textColor="var(--color-neutral-9)" />
      </button>
      <div className="vo-label vo-sidebar-heading" aria-hidden="true">
        Workspace
      </div>
      <ul className="vo-nav">
        {NAV.map((item) => {
          const current = item.view === view || (item.also?.includes(view) ?? false);
          return (
            <li key={item.view}>
              <button
                type="button"
                className={classNames("vo-nav-item", "vo-focus", current && "vo-nav-item-current")}
                aria-current={current ? "page" : undefined}
                onClick={() => go(item.view)}
              >
                <Icon name={item.icon} size={18} className="vo-nav-icon" />
                {item.label}
              </button>
            </li>
          );
        })}
      </ul>
      <div className="vo-sidebar-spacer" />
      <CallStatusLine />
      <SidebarHealthNotice />
      <UserCard authConfigured={authConfigured} />
    </nav>
  );
}
