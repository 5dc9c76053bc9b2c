// After a call: the outcome, who was on the line (proposed from the transcript) and a note, saved to
// the history on this device.
import { useId, useState } from "react";
import { Badge, Icon, InlineConfirm, Modal, PrimaryButton, TextButton, classNames } from "../theme";
import { recoveredNotice } from "./journal";
import { talkRatio, useLiveCall } from "./liveCallStore";
import { LatencyFact } from "./Stopwatch";
import {
  CONCERN_LEVELS,
  OUTCOMES,
  callSentiment,
  closeRecap,
  coachLatency,
  discardCall,
  formatDuration,
  proposals,
  saveCall,
  wholeSeconds,
  useRecap,
  type Outcome,
} from "./record";

function Facts() {
  const call = useLiveCall.getState();
  const seconds = call.startedAt !== null && call.endedAt !== null ? wholeSeconds(call.startedAt, call.endedAt) : 0;
  const ratio = talkRatio(call.turns);
  const cues = call.cues.length;
  const sentiment = callSentiment(call.sentimentTrail);
  const latency = coachLatency(call.coachLatencies);
  return (
    <div className="vo-recap-facts">
      <span className="vo-recap-fact">
        <Icon name="clock" size={14} />
        {formatDuration(seconds)}
      </span>
      {ratio && <span className="vo-recap-fact">{`Talk ratio ${ratio.prospect} / ${ratio.user}`}</span>}
      <span className="vo-recap-fact">
        <Icon name="sparkles" size={14} />
        {`${cues} ${cues === 1 ? "cue" : "cues"}`}
      </span>
      {latency && <LatencyFact latency={latency} />}
      {call.echoFiltered > 0 && (
        <span
          className="vo-recap-fact"
          title="Lines the microphone picked up from your speakers, left out of the transcript"
        >
          {`${call.echoFiltered} echo filtered`}
        </span>
      )}
      {sentiment && <Badge tone={CONCERN_LEVELS[sentiment].tone}>{CONCERN_LEVELS[sentiment].label}</Badge>}
    </div>
  );
}

export function RecapDialog() {
  // The proposals are read once, when the dialog opens; the fields are the user's from then on.
  const [initial] = useState(() => proposals(useLiveCall.getState().turns));
  const [outcome, setOutcome] = useState<Outcome>("follow_up");
  const [business, setBusiness] = useState(initial.business ?? "");
  const [contact, setContact] = useState(initial.contact ?? "");
  const [note, setNote] = useState("");
  const [discarding, setDiscarding] = useState(false);
  const id = useId();
  const agreed = useLiveCall.getState().agreed;
  const recoveredFrom = useRecap((s) => s.recoveredFrom);

  const save = () => {
    closeRecap();
    void saveCall({ prospect: contact, business, outcome, note });
  };

  return (
    <Modal label="Call recap" className="vo-card vo-call-dialog vo-recap">
      <h2 className="vo-h2">How did that call go?</h2>
      {recoveredFrom !== null && (
        <p className="vo-recap-recovered" role="status">
          <Icon name="clock" size={14} />
          {recoveredNotice(recoveredFrom)}
        </p>
      )}
      <p className="vo-recap-intro">
        Save it to your history so you can review what worked. Stored only on this device.
      </p>
      <Facts />
      {agreed && (
        <p className="vo-recap-agreed">
          <Icon name="check" size={14} />
          {`Agreed: ${agreed}`}
        </p>
      )}
      <div className="vo-label vo-recap-heading" id={`${id}-outcome`}>
        Outcome
      </div>
      <div className="vo-recap-outcomes" role="group" aria-labelledby={`${id}-outcome`}>
        {OUTCOMES.map((o) => (
          <button
            key={o.id}
            type="button"
            aria-pressed={outcome === o.id}
            className={classNames("vo-outcome", "vo-focus", outcome === o.id && "vo-outcome-on")}
            onClick={() => setOutcome(o.id)}
          >
            {outcome === o.id && <Icon name="check" size={14} />}
            {o.label}
          </button>
        ))}
      </div>
      <div className="vo-recap-names">
        <label className="vo-recap-field">
          <span className="vo-label">Business (optional)</span>
          <input
            className="vo-field vo-recap-input"
            value={business}
            placeholder="e.g. Bella Napoli"
            onChange={(e) => setBusiness(e.target.value)}
          />
        </label>
        <label className="vo-recap-field">
          <span className="vo-label">Contact (optional)</span>
          <input
            className="vo-field vo-recap-input"
            value={contact}
            placeholder="e.g. Maria"
            onChange={(e) => setContact(e.target.value)}
          />
        </label>
      </div>
      <label className="vo-recap-field">
        <span className="vo-label">Note (optional)</span>
        <textarea
          className="vo-field vo-recap-input vo-recap-note"
          rows={3}
          value={note}
          placeholder="What moved the call? Anything to remember for next time?"
          onChange={(e) => setNote(e.target.value)}
        />
      </label>
      <div className="vo-dialog-actions">
        {/* One click must not throw a call away: Discard asks in place, and Cancel is where focus lands. */}
        <InlineConfirm
          confirming={discarding}
          label="Discard this call?"
          question="Discard this call? It won't be saved."
          className="vo-recap-discard"
          confirmLabel="Discard"
          confirmClassName="vo-error-text"
          onAsk={() => setDiscarding(true)}
          onConfirm={discardCall}
          onCancel={() => setDiscarding(false)}
          trigger={({ autoFocus, onClick }) => (
            <TextButton className="vo-error-text" autoFocus={autoFocus} onClick={onClick}>
              Discard
            </TextButton>
          )}
        />
        <PrimaryButton onClick={save}>Save to history</PrimaryButton>
      </div>
    </Modal>
  );
}
