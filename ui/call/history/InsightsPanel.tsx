// Trends in pictures: small charts over weeks. Loaded apart from the rest of History, since the charting
// library is most of its weight. Each chart is drawn for the eye and hidden from screen readers, which read
// the same numbers from a table behind it.
import { useMemo } from "react";
import { Bar, BarChart, Line, LineChart, Tooltip, XAxis, YAxis } from "recharts";
import { insights, type WeekPoint } from "./insights";
import type { CallSummary } from "./records";
import "./insights.css";

const weekLabel = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
const label = (start: number) => weekLabel.format(new Date(start));

interface WeekChart {
  title: string;
  key: "callsPerDay" | "bookedRate" | "talkShare" | "latencyMs";
  unit: string;
  kind: "bar" | "line";
  domain?: [number, number];
}

const WEEK_CHARTS: WeekChart[] = [
  { title: "Calls per day", key: "callsPerDay", unit: "", kind: "bar" },
  { title: "Booked rate", key: "bookedRate", unit: "%", kind: "line", domain: [0, 100] },
  { title: "Your talk share", key: "talkShare", unit: "%", kind: "line", domain: [0, 100] },
  { title: "Coach line latency", key: "latencyMs", unit: " ms", kind: "line" },
];

const CHART_HEIGHT = 120;
const AXIS = { fontSize: 11, stroke: "var(--color-neutral-5)", tick: { fill: "var(--color-neutral-7)" } };

export function InsightsPanel({ summaries, now }: { summaries: CallSummary[]; now: number }) {
  const data = useMemo(() => insights(summaries, now), [summaries, now]);
  const rows = data.weeks.map((w) => ({ ...w, week: label(w.start) }));
  return (
    <div className="vo-insights">
      <p className="vo-insights-span">By week, the last {rows.length === 1 ? "week" : `${rows.length} weeks`}</p>
      {WEEK_CHARTS.map((chart) => (
        <figure key={chart.key} className="vo-insights-chart">
          <figcaption className="vo-label">{chart.title}</figcaption>
          <div aria-hidden="true" className={`vo-insights-plot vo-insights-${chart.kind}`}>
            {chart.kind === "bar" ? (
              <BarChart
                data={rows}
                responsive
                style={{ width: "100%", height: CHART_HEIGHT }}
                accessibilityLayer={false}
              >
                <XAxis dataKey="week" {...AXIS} />
                <YAxis width={30} allowDecimals {...AXIS} />
                <Tooltip cursor={false} formatter={(v) => [`${String(v)}${chart.unit}`, chart.title]} />
                <Bar dataKey={chart.key} radius={[3, 3, 0, 0]} isAnimationActive={false} />
              </BarChart>
            ) : (
              <LineChart
                data={rows}
                responsive
                style={{ width: "100%", height: CHART_HEIGHT }}
                accessibilityLayer={false}
              >
                <XAxis dataKey="week" {...AXIS} />
                <YAxis width={38} domain={chart.domain ?? [0, "auto"]} {...AXIS} />
                <Tooltip formatter={(v) => [`${String(v)}${chart.unit}`, chart.title]} />
                <Line dataKey={chart.key} connectNulls dot={{ r: 2.5 }} isAnimationActive={false} />
              </LineChart>
            )}
          </div>
          <WeekTable title={chart.title} weeks={data.weeks} value={(w) => shown(w[chart.key], chart.unit)} />
        </figure>
      ))}
      <figure className="vo-insights-chart vo-insights-concerns">
        <figcaption className="vo-label">Concerns prospects raised most</figcaption>
        {data.concerns.length === 0 ? (
          <p className="vo-insights-none">No concerns noted in these weeks.</p>
        ) : (
          <>
            <div aria-hidden="true" className="vo-insights-plot vo-insights-bar">
              <BarChart
                data={data.concerns}
                layout="vertical"
                responsive
                style={{ width: "100%", height: Math.max(CHART_HEIGHT, data.concerns.length * 26) }}
                accessibilityLayer={false}
              >
                <XAxis type="number" allowDecimals={false} {...AXIS} />
                <YAxis type="category" dataKey="concern" width={110} {...AXIS} />
                <Tooltip cursor={false} formatter={(v) => [`${String(v)} calls`, "Raised in"]} />
                <Bar dataKey="calls" radius={[0, 3, 3, 0]} isAnimationActive={false} />
              </BarChart>
            </div>
            <table className="vo-visually-hidden">
              <caption>Concerns prospects raised most</caption>
              <thead>
                <tr>
                  <th scope="col">Concern</th>
                  <th scope="col">Calls</th>
                </tr>
              </thead>
              <tbody>
                {data.concerns.map((c) => (
                  <tr key={c.concern}>
                    <th scope="row">{c.concern}</th>
                    <td>{c.calls}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        )}
      </figure>
    </div>
  );
}

const shown = (value: number | null, unit: string) => (value === null ? "no data" : `${value}${unit}`);

function WeekTable({ title, weeks, value }: { title: string; weeks: WeekPoint[]; value: (w: WeekPoint) => string }) {
  return (
    <table className="vo-visually-hidden">
      <caption>{title} by week</caption>
      <thead>
        <tr>
          <th scope="col">Week of</th>
          <th scope="col">{title}</th>
        </tr>
      </thead>
      <tbody>
        {weeks.map((w) => (
          <tr key={w.start}>
            <th scope="row">{label(w.start)}</th>
            <td>{value(w)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
