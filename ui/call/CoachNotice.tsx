// What the suggestion panel says when its line is no longer current: the coach is slow, down or refused.
// One component for every source of "coach down" (a failed request, a timeout, the host's supervisor).
import { TextButton, classNames } from "../theme";
import type { CallController } from "./controller";
import { useLiveCall, OPENING_TRIGGER } from "./liveCallStore";

export const STILL_THINKING = "Still thinking…";
export const COACH_OFFLINE = "Coach offline — retrying";
export const COACH_UNREACHABLE = "Can't reach the coach. Retrying…";

/** Under a line that is no longer current: why, and what it answered. */
export function StaleLineNotice({ controller, compact }: { controller: CallController; compact?: boolean }) {
  const notice = useLiveCall((s) => s.lineNotice);
  const trigger = useLiveCall((s) => s.lineTrigger);
  const coachError = useLiveCall((s) => s.coachError);
  if (notice === null) return null;
  const text = notice === "thinking" ? STILL_THINKING : notice === "offline" ? COACH_OFFLINE : (coachError ?? "");
  return (
    // An outage interrupts; a slow reply does not.
    <div
      className={classNames("vo-line-notice", `vo-line-notice-${notice}`, compact && "vo-line-notice-compact")}
      role={notice === "offline" ? "alert" : "status"}
    >
      <p className="vo-line-notice-text">
        {text}
        {trigger !== null && (
          <span className="vo-line-notice-trigger">
            {trigger === OPENING_TRIGGER ? " · This was the opening line" : ` · This answered “${trigger}”`}
          </span>
        )}
      </p>
      {notice === "offline" && (
        <TextButton className="vo-line-notice-retry" onClick={() => controller.retryCoach()}>
          Retry
        </TextButton>
      )}
    </div>
  );
}

/** In place of a line when the coach is down before any line came. */
export function CoachUnreachable({ controller }: { controller: CallController }) {
  return (
    <div className="vo-coach-down" role="alert">
      <p className="vo-coach-down-text">{COACH_UNREACHABLE}</p>
      <TextButton className="vo-line-notice-retry" onClick={() => controller.retryCoach()}>
        Retry
      </TextButton>
    </div>
  );
}
