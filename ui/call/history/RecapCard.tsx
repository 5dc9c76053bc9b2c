import {
  Badge,
  classNames,
  Icon,
  InlineConfirm,
  SecondaryButton,
  SectionCard,
  StatusDot,
  TextButton,
} from "../../theme";
import { LatencyFact } from "../Stopwatch";
import type { Detail } from "./historyStore";
import { callSubtitle, callTitle, formatDuration, outcomeDisplay, SENTIMENTS, type CallSummary } from "./records";

export interface RecapCardProps {
  /** The summary shows at once; the cues and the transcript wait for the whole record. */
  record: CallSummary;
  detail: Detail;
  onRetry: () => void;
  now: Date;
  transcriptOpen: boolean;
  onToggleTranscript: () => void;
  confirming: boolean;
  deleting: boolean;
  onAskDelete: () => void;
  onCancelDelete: () => void;
  onDelete: () => void;
  onNewCall: () => void;
}

export function RecapCard(props: RecapCardProps) {
  const { record, now } = props;
  const outcome = outcomeDisplay(record.outcome);
  const sentiment = record.sentiment && SENTIMENTS[record.sentiment];
  const cues = record.cueCount;
  const full = props.detail.status === "ready" ? props.detail.record : null;
  return (
    <SectionCard
      title="Call recap"
      headerAction={<Badge tone={outcome.tone}>{outcome.label}</Badge>}
      className="vo-history-recap"
      bodyClassName="vo-history-recap-body"
    >
      <div>
        <h3 className="vo-h2 vo-history-recap-title">{callTitle(record)}</h3>
        <p className="vo-history-recap-subtitle">
          {callSubtitle(record, now)} · {formatDuration(record.durationSec)}
        </p>
      </div>
      <div className="vo-history-facts">
        {record.talkRatio && (
          <span className="vo-history-fact">
            Talk ratio {record.talkRatio.prospect}% /{" "}
            <span className="vo-history-user-share">{record.talkRatio.user}%</span>
          </span>
        )}
        {sentiment && (
          <span className="vo-history-fact">
            <StatusDot tone={sentiment.tone} />
            {sentiment.label}
          </span>
        )}
        <span className="vo-history-fact">
          <Icon name="sparkles" size={13} />
          {cues} {cues === 1 ? "cue" : "cues"}
        </span>
        {record.coachLatencyMs && <LatencyFact latency={record.coachLatencyMs} className="vo-history-fact" />}
      </div>
      {record.note && <p className="vo-history-note">{record.note}</p>}
      {props.detail.status === "loading" && (record.cueCount > 0 || record.turnCount > 0) && (
        <p className="vo-history-recap-loading" role="status">
          Loading this call…
        </p>
      )}
      {props.detail.status === "failed" && (
        <div className="vo-history-recap-failed">
          <p className="vo-history-error" role="alert">
            {props.detail.message}
          </p>
          <TextButton onClick={props.onRetry}>Try again</TextButton>
        </div>
      )}
      {full && full.cues.length > 0 && (
        <div className="vo-history-cues">
          <div className="vo-label">Cues you used</div>
          {full.cues.map((cue, i) => (
            <div key={i} className="vo-inset vo-history-cue">
              <div className="vo-history-cue-trigger">{cue.trigger}</div>
              <div className="vo-history-cue-line">“{cue.line}”</div>
            </div>
          ))}
        </div>
      )}
      {full && full.turns.length > 0 && (
        <div className="vo-history-transcript">
          <TextButton aria-expanded={props.transcriptOpen} onClick={props.onToggleTranscript}>
            {props.transcriptOpen ? "Hide" : "Show"} full transcript ({full.turns.length})
          </TextButton>
          {props.transcriptOpen && (
            <div className="vo-inset vo-history-turns" role="log" aria-label="Full transcript" tabIndex={0}>
              {full.turns.map((turn, i) => (
                <div key={i} className={classNames("vo-history-turn", `vo-history-turn-${turn.speaker}`)}>
                  <div className="vo-history-bubble" aria-label={turn.speaker === "user" ? "You" : "Prospect"}>
                    {turn.text}
                  </div>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
      <div className="vo-history-recap-footer">
        <TextButton onClick={props.onNewCall}>Start a new call →</TextButton>
        <InlineConfirm
          confirming={props.confirming}
          busy={props.deleting}
          label="Confirm delete"
          question="Delete this call?"
          className="vo-history-confirm"
          confirmLabel="Delete"
          confirmClassName="vo-history-danger"
          onAsk={props.onAskDelete}
          onConfirm={props.onDelete}
          onCancel={props.onCancelDelete}
          trigger={(trigger) => (
            <SecondaryButton className="vo-btn-small" {...trigger}>
              Delete
            </SecondaryButton>
          )}
        />
      </div>
    </SectionCard>
  );
}
