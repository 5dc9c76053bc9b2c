// The history view: figures over every saved call, recent sentiment, a searchable list and the recap of
// the selected call.
import { useCallback, useEffect, useMemo, useState } from "react";
import { deleteCall } from "../../shell/host";
import { go } from "../../shell/navigation";
import { Icon, PageHeader, PrimaryButton, SectionCard, type IconName, type Tone } from "../../theme";
import { UnsavedCallNotice } from "../UnsavedCallNotice";
import { CallList } from "./CallList";
import "./history.css";
import { RecapCard } from "./RecapCard";
import { figures, filterRecords, loadRecords, sentimentSummary, type HistoryRecord } from "./records";
import { SentimentCard } from "./SentimentCard";

const LOAD_FAILED = "Couldn't load your history.";
const DELETE_FAILED = "Couldn't delete that call.";

// Host commands fail with plain text; only our own Error objects carry a message worth showing.
const messageOf = (err: unknown, fallback: string) => (err instanceof Error ? err.message : fallback);

export function HistoryScreen() {
  const [records, setRecords] = useState<HistoryRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [confirmingId, setConfirmingId] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [transcriptOpen, setTranscriptOpen] = useState(false);
  const [now, setNow] = useState(() => new Date());

  // Bumped after a kept call is saved from here, so the list shows it.
  const [loads, setLoads] = useState(0);
  useEffect(() => {
    let open = true;
    loadRecords().then(
      (loaded) => {
        if (!open) return;
        setNow(new Date());
        setRecords(loaded);
        setSelectedId((current) => current ?? loaded[0]?.id ?? null);
      },
      (err: unknown) => {
        if (open) setError(messageOf(err, LOAD_FAILED));
      },
    );
    return () => {
      open = false;
    };
  }, [loads]);
  const unsaved = <UnsavedCallNotice onSaved={() => setLoads((n) => n + 1)} />;

  const matching = useMemo(() => filterRecords(records ?? [], search), [records, search]);
  const selected = useMemo(
    () => (records ?? []).find((r) => r.id === selectedId) ?? matching[0] ?? null,
    [records, selectedId, matching],
  );

  const remove = useCallback(
    async (id: string) => {
      if (deleting) return;
      setDeleting(true);
      try {
        await deleteCall(id);
        const rest = (records ?? []).filter((r) => r.id !== id);
        setRecords(rest);
        if (selectedId === id || selectedId === null) setSelectedId(rest[0]?.id ?? null);
      } catch (err) {
        setError(messageOf(err, DELETE_FAILED));
      } finally {
        setDeleting(false);
        setConfirmingId(null);
      }
    },
    [deleting, records, selectedId],
  );

  if (records === null && error === null) {
    return (
      <div className="vo-history-loading" role="status">
        Loading your calls…
      </div>
    );
  }

  if (!records || records.length === 0) {
    return (
      <div className="vo-history">
        <PageHeader eyebrow="Workspace" title="Call history" />
        {unsaved}
        <SectionCard bodyClassName="vo-history-empty">
          <span className="vo-history-empty-icon">
            <Icon name="history" size={26} />
          </span>
          <h2 className="vo-h2">No calls yet</h2>
          <p className="vo-history-empty-text">
            Your coached calls will be saved here on this device, with the moments that moved them and the exact lines
            Vocaro suggested.
          </p>
          {error && (
            <p className="vo-history-error" role="alert">
              {error}
            </p>
          )}
          <PrimaryButton onClick={() => go("call")}>Start your first call</PrimaryButton>
        </SectionCard>
      </div>
    );
  }

  return (
    <div className="vo-history">
      <PageHeader
        eyebrow="Workspace"
        title="Call history"
        subtitle="Every coached call, saved on this device — with the moments that moved it and the lines Vocaro suggested."
        actions={
          <label className="vo-history-search">
            <Icon name="search" size={16} />
            <input
              type="search"
              className="vo-focus"
              placeholder="Search calls…"
              aria-label="Search calls"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </label>
        }
      />
      {unsaved}
      {error && (
        <p className="vo-history-error" role="alert">
          {error}
        </p>
      )}
      <FigureTiles records={records} now={now.getTime()} />
      <SentimentSummaryCard records={records} />
      <div className="vo-history-columns">
        <div className="vo-history-list-column">
          {matching.length === 0 ? (
            <p className="vo-history-no-match">No calls match “{search}”.</p>
          ) : (
            <CallList
              records={matching}
              selectedId={selected?.id ?? null}
              onSelect={setSelectedId}
              now={now}
              query={search}
            />
          )}
        </div>
        {selected && (
          <RecapCard
            record={selected}
            now={now}
            transcriptOpen={transcriptOpen}
            onToggleTranscript={() => setTranscriptOpen((open) => !open)}
            confirming={confirmingId === selected.id}
            deleting={deleting}
            onAskDelete={() => setConfirmingId(selected.id)}
            onCancelDelete={() => setConfirmingId(null)}
            onDelete={() => void remove(selected.id)}
            onNewCall={() => go("call")}
          />
        )}
      </div>
    </div>
  );
}

function SentimentSummaryCard({ records }: { records: HistoryRecord[] }) {
  const summary = useMemo(() => sentimentSummary(records), [records]);
  return summary && <SentimentCard summary={summary} />;
}

function FigureTiles({ records, now }: { records: HistoryRecord[]; now: number }) {
  const f = useMemo(() => figures(records, now), [records, now]);
  const tiles: { label: string; value: string | number; icon: IconName; tone: Tone }[] = [
    { label: "Calls this week", value: f.callsThisWeek, icon: "handset", tone: "neutral" },
    { label: "Coached time", value: f.coachedTime, icon: "clock", tone: "neutral" },
    { label: "Booked rate", value: f.bookedRate, icon: "trendUp", tone: "success" },
    { label: "Cues used", value: f.cuesUsed, icon: "sparkles", tone: "cyan" },
  ];
  return (
    <div className="vo-history-tiles">
      {tiles.map((t) => (
        <div
          key={t.label}
          className={`vo-card vo-history-tile vo-history-tile-${t.tone}`}
          role="group"
          aria-label={t.label}
        >
          <div className="vo-history-tile-label">
            <Icon name={t.icon} size={15} />
            <span className="vo-label">{t.label}</span>
          </div>
          <div className="vo-history-tile-value">{t.value}</div>
        </div>
      ))}
    </div>
  );
}
