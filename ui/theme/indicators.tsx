import type { ReactNode } from "react";
import { classNames } from "./classNames";

export type Tone = "cyan" | "success" | "warning" | "error" | "info" | "violet" | "neutral";

export function Badge({ tone = "neutral", children }: { tone?: Tone; children: ReactNode }) {
  return <span className={classNames("vo-badge", `vo-tone-${tone}`)}>{children}</span>;
}

export interface StatusDotProps {
  tone?: Tone;
  pulse?: boolean;
  size?: number;
}

/** A coloured dot; pulsing, a fading copy grows behind it. Decorative: callers say the status in words. */
export function StatusDot({ tone = "neutral", pulse, size = 8 }: StatusDotProps) {
  return (
    <span
      className={classNames("vo-status-dot", `vo-tone-${tone}`)}
      style={{ width: size, height: size }}
      data-tone={tone}
      aria-hidden="true"
    >
      {pulse && <span className="vo-status-dot-ping vo-anim-ping" />}
      <span className="vo-status-dot-core" />
    </span>
  );
}

/** The turning "◠" glyph. */
export function Spinner({ className }: { className?: string }) {
  return (
    <span className={classNames("vo-spinner", "vo-anim-spin", className)} aria-hidden="true">
      ◠
    </span>
  );
}

export interface ProgressDotsProps {
  total: number;
  /** Zero-based index of the current step. */
  current: number;
}

export function ProgressDots({ total, current }: ProgressDotsProps) {
  const n = current + 1;
  return (
    <div
      className="vo-progress-dots"
      role="progressbar"
      aria-valuemin={1}
      aria-valuemax={total}
      aria-valuenow={n}
      aria-label={`Step ${n} of ${total}`}
    >
      {Array.from({ length: total }, (_, i) => (
        <span
          key={i}
          className={classNames(
            "vo-progress-dot",
            i === current ? "vo-progress-dot-current" : i < current ? "vo-progress-dot-done" : "vo-progress-dot-todo",
          )}
        />
      ))}
    </div>
  );
}
