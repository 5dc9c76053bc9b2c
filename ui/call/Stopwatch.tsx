// The line stopwatch on screen: the reading under the suggestion, and a call's median in the recap and
// the history.
import { Icon } from "../theme";
import { useLiveCall } from "./liveCallStore";
import { formatLatency, type CoachLatency } from "./record";

/** Under the suggestion: how long after the prospect finished the line's first words showed. */
export function LineStopwatch() {
  const latency = useLiveCall((s) => s.suggestionLatencyMs);
  if (latency === null) return null;
  return (
    <p className="vo-stopwatch" title="From the prospect's last word to this line on screen">
      <span className="vo-call-sr">Ready in </span>
      {formatLatency(latency)}
    </p>
  );
}

/** The call's median line stopwatch, as the recap dialog and the history show it. */
export function LatencyFact({ latency, className = "vo-recap-fact" }: { latency: CoachLatency; className?: string }) {
  const lines = `${latency.count} ${latency.count === 1 ? "line" : "lines"}`;
  return (
    <span className={className} title={`Median time from the prospect's last word to a new line, over ${lines}`}>
      <Icon name="clock" size={14} />
      {`Lines in ${formatLatency(latency.median)}`}
    </span>
  );
}
