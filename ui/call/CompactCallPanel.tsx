// The compact call view: the next line, the call's state and its three controls in a small panel that
// stays above the softphone and the CRM. The panel is dragged by its background.
import { useEffect, useRef, type MouseEvent } from "react";
import { windowStartDragging } from "../shell/host";
import { Icon, PrimaryButton, SecondaryButton, StatusDot } from "../theme";
import { CompactHealthNotice, SideDots } from "./CallHealth";
import { HEADER, MuteButton, ReconnectAction, SuggestionBody, useCallHeader } from "./CallScreen";
import { callController, useCallUi, type CallController } from "./controller";
import { expandView, useCompactView } from "./compactView";
import { useLiveCall } from "./liveCallStore";

// Presses on these act; a press anywhere else moves the panel.
const INTERACTIVE = "button, a, input, select, textarea, [role='button']";

export function CompactCallPanel({ controller = callController() }: { controller?: CallController }) {
  const status = useLiveCall((s) => s.status);
  const callError = useLiveCall((s) => s.error);
  const down = useLiveCall((s) => s.speechDown.length > 0);
  const reconnectFailure = useCallUi((s) => s.reconnectFailure);
  // A Reconnect that failed says what to do, which the give-up alone does not.
  const error = down && reconnectFailure !== null && callError !== null ? reconnectFailure : callError;
  const panel = useRef<HTMLElement>(null);
  const announcement = useCompactView((s) => s.announcement);
  const header = useCallHeader();

  // The focus was on "Compact view", which is gone: it lands on the panel, whose name is read out.
  useEffect(() => {
    panel.current?.focus();
  }, []);

  const drag = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    if ((event.target as Element).closest(INTERACTIVE)) return;
    windowStartDragging().catch(() => {});
  };

  return (
    // The window's one visible main area while compact; the full window's is hidden meanwhile.
    <main ref={panel} className="vo-compact" aria-label="Compact call view" tabIndex={-1} onMouseDown={drag}>
      <p className="vo-call-sr" role="status">
        {announcement}
      </p>
      <div className="vo-compact-status">
        <StatusDot tone={header.tone} pulse={header.pulse} size={8} />
        <h1 className="vo-compact-state">{header.title}</h1>
        {status === "listening" && <SideDots />}
      </div>
      {error !== null ? (
        <div className="vo-compact-alert-row">
          <p className="vo-compact-alert" role="alert" title={error}>
            {error}
          </p>
          <ReconnectAction controller={controller} compact />
        </div>
      ) : (
        <CompactHealthNotice />
      )}
      <div className="vo-compact-line">
        <SuggestionBody controller={controller} compact />
      </div>
      <div className="vo-compact-actions">
        <MuteButton controller={controller} />
        <PrimaryButton
          aria-disabled={status !== "listening"}
          onClick={() => {
            if (status === "listening") void controller.stop();
          }}
        >
          {status === "listening" ? "End Call" : (HEADER[status] ?? HEADER.idle).button}
        </PrimaryButton>
        <SecondaryButton
          className="vo-compact-expand"
          title="Back to the full window"
          onClick={() => void expandView({ remember: true })}
        >
          <Icon name="expand" size={16} />
          Expand
        </SecondaryButton>
      </div>
    </main>
  );
}
