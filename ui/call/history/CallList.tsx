// The call list. Only the rows in view (and a few beyond) are in the page, so thousands of saved calls
// cost no more than a screenful.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { SearchHit, SearchWhere } from "../../shell/host";
import { Badge, classNames, Icon, StatusDot } from "../../theme";
import { callSubtitle, callTitle, formatDuration, outcomeDisplay, SENTIMENTS, type CallSummary } from "./records";

/** Height of one row, gap included; rows never wrap, so every row has it. */
export const ROW_HEIGHT = 96;
/** Rows of a search the host answered have one more line, the words that matched. */
export const HIT_ROW_HEIGHT = 120;

const WHERE_LABEL: Record<SearchWhere, string> = {
  transcript: "Transcript",
  cue: "Cue",
  note: "Note",
  contact: "Contact",
  business: "Business",
};
const OVERSCAN = 4;
/** The list's height before the page has measured it (and in test pages, which have no layout). */
const FALLBACK_VIEWPORT = 600;

export interface CallListProps {
  records: CallSummary[];
  /** The host's matches of the current search, by call id; null before it answers. */
  hits?: ReadonlyMap<string, SearchHit> | null;
  selectedId: string | null;
  onSelect: (id: string) => void;
  now: Date;
  /** Changes when the search does; the list then starts again at its top. */
  query: string;
}

export function CallList({ records, selectedId, onSelect, now, query, hits = null }: CallListProps) {
  const rowHeight = hits && hits.size > 0 ? HIT_ROW_HEIGHT : ROW_HEIGHT;
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(FALLBACK_VIEWPORT);
  const focusIndex = useRef<number | null>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight || FALLBACK_VIEWPORT);
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  useEffect(() => {
    if (box.current) box.current.scrollTop = 0;
    setScrollTop(0);
  }, [query]);

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(records.length, Math.ceil((scrollTop + viewport) / rowHeight) + OVERSCAN);

  // Arrow keys move between rows, scrolling rows that are not in the page yet into it first.
  useLayoutEffect(() => {
    const index = focusIndex.current;
    if (index === null) return;
    const row = box.current?.querySelector<HTMLElement>(`[data-index="${index}"]`);
    if (row) {
      focusIndex.current = null;
      row.focus();
    }
  });

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const current = (event.target as HTMLElement).closest<HTMLElement>("[data-index]");
    if (!current || !box.current) return;
    const index = Number(current.dataset.index);
    const target =
      event.key === "ArrowDown"
        ? index + 1
        : event.key === "ArrowUp"
          ? index - 1
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? records.length - 1
              : null;
    if (target === null || target < 0 || target >= records.length) return;
    event.preventDefault();
    const el = box.current;
    const top = target * rowHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
    focusIndex.current = target;
    setScrollTop(el.scrollTop);
  };

  return (
    <div
      ref={box}
      className="vo-history-list"
      role="list"
      aria-label="Calls"
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      onKeyDown={onKeyDown}
      style={{ height: records.length * rowHeight }}
    >
      <div className="vo-history-list-inner" style={{ height: records.length * rowHeight }}>
        {records.slice(first, last).map((record, i) => {
          const index = first + i;
          return (
            <div
              key={`${index}:${record.id}`}
              role="listitem"
              aria-setsize={records.length}
              aria-posinset={index + 1}
              className="vo-history-row"
              style={{ transform: `translateY(${index * rowHeight}px)`, height: rowHeight }}
            >
              <CallRow
                record={record}
                hit={hits?.get(record.id) ?? null}
                index={index}
                selected={record.id === selectedId}
                onSelect={onSelect}
                now={now}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

function CallRow({
  record,
  hit,
  index,
  selected,
  onSelect,
  now,
}: {
  record: CallSummary;
  hit: SearchHit | null;
  index: number;
  selected: boolean;
  onSelect: (id: string) => void;
  now: Date;
}) {
  const outcome = outcomeDisplay(record.outcome);
  const sentiment = record.sentiment && SENTIMENTS[record.sentiment];
  return (
    <button
      type="button"
      data-index={index}
      aria-current={selected ? "true" : undefined}
      className={classNames(
        "vo-history-item",
        "vo-focus",
        selected && "vo-history-item-selected",
        hit && "vo-history-item-hit",
      )}
      onClick={() => onSelect(record.id)}
    >
      <span className="vo-history-item-line">
        <span className="vo-history-item-title">{callTitle(record)}</span>
        <Badge tone={outcome.tone}>{outcome.label}</Badge>
      </span>
      <span className="vo-history-item-subtitle">{callSubtitle(record, now)}</span>
      <span className="vo-history-facts">
        <span className="vo-history-fact">
          <Icon name="clock" size={13} />
          {formatDuration(record.durationSec)}
        </span>
        {record.talkRatio && (
          <span className="vo-history-fact">
            Talk ratio {record.talkRatio.prospect} / {record.talkRatio.user}
          </span>
        )}
        {sentiment && (
          <span className="vo-history-fact">
            <StatusDot tone={sentiment.tone} />
            {sentiment.label}
          </span>
        )}
      </span>
      {hit && <Snippet hit={hit} />}
    </button>
  );
}

/** Where the host found the search's words, and the words around them with the matched ones marked. */
function Snippet({ hit }: { hit: SearchHit }) {
  return (
    <span className="vo-history-snippet">
      <span className="vo-history-snippet-where">{WHERE_LABEL[hit.where]}: </span>
      {hit.snippet.map((piece, i) =>
        piece.hit ? <mark key={i}>{piece.text}</mark> : <span key={i}>{piece.text}</span>,
      )}
    </span>
  );
}
