// The live transcript. A long call has well over a thousand turns and the interim text changes several
// times a second, so the parts re-render apart: committed turns sit in fixed blocks that only redraw when
// a turn joins them, and the live bubbles subscribe to nothing but the live text.
import { createContext, memo, useCallback, useContext, useLayoutEffect, useRef, useState } from "react";
import { classNames, Icon, SectionCard, useEntrance } from "../theme";
import { useCompactView } from "./compactView";
import { liveText, useLiveCall, type Speaker, type Turn } from "./liveCallStore";

/** Closer than this to the bottom, the transcript keeps following new words. */
export const FOLLOW_THRESHOLD_PX = 80;
const BLOCK = 50;
const LEVEL_BARS = 11;

const SPEAKER_LABEL: Record<Speaker, string> = { user: "You", prospect: "Prospect" };

const ContentChanged = createContext<() => void>(() => {});

/** Where a side's audio was dropped unheard, before the words heard after it. */
export const GAP_MARK = "…";
export const GAP_LABEL = "Some words were missed here";

function Bubble({ speaker, text, live, gap }: { speaker: Speaker; text: string; live?: boolean; gap?: boolean }) {
  const ref = useEntrance<HTMLDivElement>("bubbleRise");
  return (
    <div className={classNames("vo-turn-row", `vo-turn-row-${speaker}`)}>
      <div
        ref={ref}
        aria-label={SPEAKER_LABEL[speaker]}
        className={classNames("vo-turn", `vo-turn-${speaker}`, live && "vo-turn-live")}
      >
        {gap && (
          <span className="vo-turn-gap" title={GAP_LABEL}>
            {GAP_MARK}
            <span className="vo-call-sr"> ({GAP_LABEL})</span>{" "}
          </span>
        )}
        {text}
      </div>
    </div>
  );
}

const TurnBubble = memo(function TurnBubble({ turn }: { turn: Turn }) {
  return <Bubble speaker={turn.speaker} text={turn.text} gap={turn.gapBefore === true} />;
});

const sameTurns = (a: { turns: readonly Turn[] }, b: { turns: readonly Turn[] }) =>
  a.turns.length === b.turns.length && a.turns.every((t, i) => t === b.turns[i]);

// Each block is its own layout island that the browser skips while it is out of view, so a change at
// the bottom of a long call does not lay out every earlier bubble again.
const TurnBlock = memo(function TurnBlock({ turns }: { turns: readonly Turn[] }) {
  return (
    <div className="vo-turn-block">
      {turns.map((turn) => (
        <TurnBubble key={turn.id} turn={turn} />
      ))}
    </div>
  );
}, sameTurns);

function CommittedTurns() {
  const turns = useLiveCall((s) => s.turns);
  const changed = useContext(ContentChanged);
  useLayoutEffect(changed, [turns.length, changed]);
  const blocks: Turn[][] = [];
  for (let i = 0; i < turns.length; i += BLOCK) blocks.push(turns.slice(i, i + BLOCK));
  return (
    <>
      {blocks.map((block, i) => (
        <TurnBlock key={`${i}:${block[0].id}`} turns={block} />
      ))}
    </>
  );
}

function LiveBubble({ speaker }: { speaker: Speaker }) {
  const text = useLiveCall((s) => liveText(s, speaker));
  const changed = useContext(ContentChanged);
  useLayoutEffect(changed, [text, changed]);
  return text === "" ? null : <Bubble speaker={speaker} text={text} live />;
}

function EmptyTranscript() {
  const status = useLiveCall((s) => s.status);
  if (status === "listening") {
    return (
      <div className="vo-transcript-empty">
        <p className="vo-transcript-empty-title">Listening…</p>
      </div>
    );
  }
  const connecting = status === "connecting";
  return (
    <div className="vo-transcript-empty">
      <div className="vo-level-bars" aria-hidden="true">
        {Array.from({ length: LEVEL_BARS }, (_, i) => (
          <span key={i} className="vo-level-bar vo-anim-wave" style={{ animationDelay: `${(i % 6) * 0.11}s` }} />
        ))}
      </div>
      <p className="vo-transcript-empty-title">
        {connecting ? "Connecting to transcription…" : "Transcript will appear here once a live call starts."}
      </p>
      <p className="vo-transcript-empty-hint">{connecting ? "One moment." : "Click Start Call to begin listening."}</p>
    </div>
  );
}

const hasContent = (s: Parameters<typeof liveText>[0] & { turns: readonly Turn[] }) =>
  s.turns.length > 0 || liveText(s, "prospect") !== "" || liveText(s, "user") !== "";

export function LiveTranscript() {
  const shown = useLiveCall(hasContent);
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  // A smooth jump passes through positions far from the bottom; they must not stop the following. The
  // user's own scrolling during the jump does: it ends the jump and is judged like any other scroll.
  const jumping = useRef(false);
  const lastTop = useRef(0);
  const [jumpShown, setJumpShown] = useState(false);

  const contentChanged = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    if (following.current) {
      el.scrollTop = el.scrollHeight;
      setJumpShown(false);
    } else {
      setJumpShown(true);
    }
  }, []);

  // A hidden transcript (the compact view) cannot scroll; shown again, it opens at the latest words.
  const compact = useCompactView((s) => s.compact);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!compact && el && following.current) el.scrollTop = el.scrollHeight;
  }, [compact, shown]);
  // Blocks skipped while out of view (or hidden) get their real height later; following keeps up.
  const turnsRef = useCallback((turns: HTMLDivElement | null) => {
    if (!turns || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const el = scroller.current;
      if (el && following.current && !jumping.current) el.scrollTop = el.scrollHeight;
    });
    observer.observe(turns);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_THRESHOLD_PX;
    // The jump only ever moves down; a step up is the user taking over.
    const movedUp = el.scrollTop < lastTop.current - 1;
    lastTop.current = el.scrollTop;
    if (jumping.current && !movedUp) {
      if (near) jumping.current = false;
      return;
    }
    jumping.current = false;
    following.current = near;
    setJumpShown(!near);
  };

  // Wheel, touch, keys and the scroll bar are the user's; from then on their scrolling decides.
  const userScrolls = () => {
    jumping.current = false;
  };

  const jump = () => {
    const el = scroller.current;
    if (!el) return;
    following.current = true;
    setJumpShown(false);
    if (typeof el.scrollTo === "function") {
      jumping.current = true;
      lastTop.current = el.scrollTop;
      el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    } else {
      el.scrollTop = el.scrollHeight;
    }
  };

  return (
    <SectionCard
      title="Live Transcript"
      caption="both sides"
      className="vo-transcript-card"
      bodyClassName="vo-transcript-body"
    >
      {/* Focusable so the keyboard can scroll back through a long call. */}
      <div
        ref={scroller}
        className="vo-transcript-scroll vo-focus"
        tabIndex={0}
        onScroll={onScroll}
        onWheel={userScrolls}
        onTouchStart={userScrolls}
        onKeyDown={userScrolls}
        onPointerDown={userScrolls}
        data-testid="transcript"
      >
        {shown ? (
          <ContentChanged.Provider value={contentChanged}>
            <div className="vo-transcript-turns" ref={turnsRef}>
              <CommittedTurns />
              <LiveBubble speaker="prospect" />
              <LiveBubble speaker="user" />
            </div>
          </ContentChanged.Provider>
        ) : (
          <EmptyTranscript />
        )}
      </div>
      {jumpShown && (
        <button type="button" className="vo-jump-latest vo-focus" aria-label="Jump to latest" onClick={jump}>
          <Icon name="arrowDown" size={16} />
        </button>
      )}
    </SectionCard>
  );
}
