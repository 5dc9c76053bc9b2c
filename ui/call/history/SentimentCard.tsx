import { Metric, SectionCard } from "../../theme";
import { SENTIMENTS, type SentimentSummary } from "./records";

const BAR_HEIGHT = { low: 100, medium: 62, high: 32 } as const;
const CHART_TITLE = "Sentiment per call, oldest to newest";

export function SentimentCard({ summary }: { summary: SentimentSummary }) {
  const labels = summary.calls.map((s) => SENTIMENTS[s].label).join(", ");
  return (
    <SectionCard title="Sentiment across calls" caption={`last ${summary.calls.length}`} bodyClassName="vo-sentiment">
      <div className="vo-sentiment-metrics">
        <Metric label="Prospects receptive">{summary.receptive}%</Metric>
        {summary.userShare !== null && <Metric label="Avg your talk share">{summary.userShare}%</Metric>}
      </div>
      <div className="vo-sentiment-chart" title={CHART_TITLE} role="img" aria-label={`${CHART_TITLE}: ${labels}`}>
        {summary.calls.map((s, i) => (
          <span
            key={i}
            className={`vo-sentiment-bar vo-sentiment-${s}`}
            data-sentiment={s}
            style={{ height: `${BAR_HEIGHT[s]}%` }}
          />
        ))}
      </div>
    </SectionCard>
  );
}
