// The line stopwatch on screen: the reading under the suggestion, and a call's median and slowest in the
// recap and the history.
import { Icon } from "../theme";
import { useLiveCall } from "./liveCallStore";
import { formatLatency, type CoachLatency } from "./record";

/** Under the suggestion: how long after the prospect finished the line's first words showed. */
export function LineStopwatch() {
  const latency = useLiveCall((s) => s.suggestionLatencyMs);
  if (latency === null) return null;
  if (latency <= 0) {
    return (
      <p className="vo-stopwatch" title="This line was on screen before the prospect finished">
        Ready
      </p>
    );
  }
  return (
    <p className="vo-stopwatch" title="From the prospect's last word to this line on screen">
      <span className="vo-call-sr">Ready in </span>
      {formatLatency(latency)}
    </p>
  );
}

/** "Lines in 0.4 s · slowest 1.2 s", or "Lines ready at once" when most were on screen in time. */
export function latencyText(latency: CoachLatency): string {
  const median = latency.median <= 0 ? "Lines ready at once" : `Lines in ${formatLatency(latency.median)}`;
  const slowest = latency.slowest;
  return slowest !== undefined && slowest > latency.median ? `${median} · slowest ${formatLatency(slowest)}` : median;
}

/** The call's line stopwatch, as the recap dialog and the history show it. */
export function LatencyFact({ latency, className = "vo-recap-fact" }: { latency: CoachLatency; className?: string }) {
  const lines = `${latency.count} ${latency.count === 1 ? "line" : "lines"}`;
  return (
    <span
      className={className}
      title={`Median and slowest time from the prospect's last word to a new line, over ${lines}`}
    >
      <Icon name="clock" size={14} />
      {latencyText(latency)}
    </span>
  );
}
