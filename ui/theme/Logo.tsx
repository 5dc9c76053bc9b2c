export interface LogoProps {
  /** Height in px; the drawing is four times as wide. */
  height?: number;
  markColor?: string;
  textColor?: string;
  className?: string;
}

/** The chevron-and-dot mark with the word "vocaro". Colours go through style so tokens (var()) work. */
export function Logo({
  height = 26,
  markColor = "var(--color-brand-primary)",
  textColor = "var(--color-neutral-9)",
  className,
}: LogoProps) {
  return (
    <svg
      className={className}
      role="img"
      aria-label="vocaro"
      width={height * 4}
      height={height}
      viewBox="0 0 720 180"
      style={{ display: "block", flexShrink: 0 }}
    >
      <g transform="translate(0 -10)">
        <polyline
          points="60,60 132,105 60,150"
          fill="none"
          style={{ stroke: markColor }}
          strokeWidth={22}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
        <circle cx={164} cy={105} r={11} style={{ fill: markColor }} />
        <text
          x={210}
          y={132}
          style={{ fill: textColor, fontFamily: "var(--font-ui)", fontSize: 84, fontWeight: 500, letterSpacing: -2.5 }}
          aria-hidden="true"
        >
          vocaro
        </text>
      </g>
    </svg>
  );
}
