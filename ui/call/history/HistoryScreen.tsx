// The history view: figures over every saved call, recent sentiment, a searchable list and the recap of
// the selected call.
import { lazy, Suspense, useEffect, useMemo } from "react";
import { go } from "../../shell/navigation";
import {
  classNames,
  Icon,
  PageHeader,
  PrimaryButton,
  SecondaryButton,
  SectionCard,
  TextButton,
  type IconName,
  type Tone,
} from "../../theme";
import { UnsavedCallNotice } from "../UnsavedCallNotice";
import { CallList } from "./CallList";
import "./history.css";
import { RecapCard } from "./RecapCard";
import {
  askDelete,
  cancelDelete,
  exportCalls,
  openHistory,
  reloadHistory,
  removeCall,
  retryDetail,
  SEARCH_FAILED,
  SEARCH_TRUNCATED,
  selectCall,
  selectedCall,
  setSearch,
  showDetail,
  shownCalls,
  toggleInsights,
  toggleTranscript,
  useHistory,
} from "./historyStore";
import { figures, sentimentSummary, type CallSummary } from "./records";
import { SentimentCard } from "./SentimentCard";

const InsightsPanel = lazy(() => import("./InsightsPanel").then((m) => ({ default: m.InsightsPanel })));

export function HistoryScreen() {
  const records = useHistory((s) => s.summaries);
  const error = useHistory((s) => s.error);
  const selectedId = useHistory((s) => s.selectedId);
  const search = useHistory((s) => s.search);
  const matches = useHistory((s) => s.matches);
  const searchFailed = useHistory((s) => s.searchFailed);
  const confirmingId = useHistory((s) => s.confirmingId);
  const deleting = useHistory((s) => s.deleting);
  const transcriptOpen = useHistory((s) => s.transcriptOpen);
  const detail = useHistory((s) => s.detail);
  const nowMs = useHistory((s) => s.now);
  const now = useMemo(() => new Date(nowMs), [nowMs]);

  useEffect(() => openHistory(), []);
  const unsaved = <UnsavedCallNotice onSaved={reloadHistory} />;

  const matching = useMemo(() => shownCalls(records ?? [], search, matches), [records, search, matches]);
  const selected = useMemo(() => selectedCall(records ?? [], selectedId, matching), [records, selectedId, matching]);
  const hits = matches?.query === search.trim() ? matches.byId : null;
  const searching = search.trim() !== "" && hits === null && !searchFailed;
  const selectedShown = selected?.id ?? null;
  useEffect(() => showDetail(selectedShown), [selectedShown]);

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
          <div className="vo-history-actions">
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
            <ExportButton calls={matching} />
          </div>
        }
      />
      {unsaved}
      {error && (
        <p className="vo-history-error" role="alert">
          {error}
        </p>
      )}
      <ExportStatus />
      <FigureTiles records={records} now={nowMs} />
      <SentimentSummaryCard records={records} />
      <InsightsCard summaries={records} now={nowMs} />
      <div className="vo-history-columns">
        <div className="vo-history-list-column">
          {searchFailed && <p className="vo-history-search-note">{SEARCH_FAILED}</p>}
          {hits && matches?.truncated && <p className="vo-history-search-note">{SEARCH_TRUNCATED}</p>}
          {matching.length === 0 ? (
            // Until the transcripts have answered, nothing found yet is not nothing found.
            searching ? (
              <p className="vo-history-no-match" role="status">
                Searching your calls…
              </p>
            ) : (
              <p className="vo-history-no-match">No calls match “{search}”.</p>
            )
          ) : (
            <CallList
              records={matching}
              selectedId={selected?.id ?? null}
              onSelect={selectCall}
              now={now}
              query={search}
              hits={hits}
            />
          )}
        </div>
        {selected && (
          <RecapCard
            record={selected}
            detail={detail?.id === selected.id ? detail : { id: selected.id, status: "loading" }}
            now={now}
            transcriptOpen={transcriptOpen}
            onToggleTranscript={toggleTranscript}
            onRetry={retryDetail}
            confirming={confirmingId === selected.id}
            deleting={deleting}
            onAskDelete={() => askDelete(selected.id)}
            onCancelDelete={cancelDelete}
            onDelete={() => void removeCall(selected.id)}
            onNewCall={() => go("call")}
          />
        )}
      </div>
    </div>
  );
}

// The charts are shown on request, so their library loads only for a user who looks at them.
function InsightsCard({ summaries, now }: { summaries: CallSummary[]; now: number }) {
  const open = useHistory((s) => s.insightsOpen);
  return (
    <SectionCard
      title="Insights"
      headerAction={
        <TextButton aria-expanded={open} onClick={toggleInsights}>
          {open ? "Hide charts" : "Show charts"}
        </TextButton>
      }
    >
      {open ? (
        <Suspense
          fallback={
            <p className="vo-insights-intro" role="status">
              Loading charts…
            </p>
          }
        >
          <InsightsPanel summaries={summaries} now={now} />
        </Suspense>
      ) : (
        <p className="vo-insights-intro">
          Calls per day, booked rate, your talk share, the coach&apos;s line latency and the concerns prospects raised,
          week by week.
        </p>
      )}
    </SectionCard>
  );
}

function ExportButton({ calls }: { calls: CallSummary[] }) {
  const exporting = useHistory((s) => s.exporting);
  return (
    <SecondaryButton
      className="vo-history-export"
      disabled={exporting || calls.length === 0}
      onClick={() => void exportCalls(calls)}
    >
      <Icon name="download" size={15} />
      Export…
    </SecondaryButton>
  );
}

function ExportStatus() {
  const notice = useHistory((s) => s.exportNotice);
  // One live region that is always in the page, so a screen reader hears every outcome.
  return (
    <p
      className={classNames("vo-history-export-status", notice?.kind === "failed" && "vo-history-error")}
      role="status"
    >
      {notice?.text}
    </p>
  );
}

function SentimentSummaryCard({ records }: { records: CallSummary[] }) {
  const summary = useMemo(() => sentimentSummary(records), [records]);
  return summary && <SentimentCard summary={summary} />;
}

function FigureTiles({ records, now }: { records: CallSummary[]; now: number }) {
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
