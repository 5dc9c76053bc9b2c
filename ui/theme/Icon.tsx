// The icon set: line drawings on a 24-unit square, stroked in the current text colour.
import type { CSSProperties } from "react";

// An eight-toothed gear outline around (12, 12), computed once.
const gear = (() => {
  const points: string[] = [];
  const teeth = 8;
  for (let i = 0; i < teeth * 4; i++) {
    const angle = (i / (teeth * 4)) * Math.PI * 2 - Math.PI / 16;
    const radius = i % 4 === 1 || i % 4 === 2 ? 9.5 : 7.4;
    points.push(`${(12 + radius * Math.cos(angle)).toFixed(2)} ${(12 + radius * Math.sin(angle)).toFixed(2)}`);
  }
  return `M${points.join("L")}Z`;
})();

const handset =
  "M6.2 3.5h2.6l1.6 4.3-2 1.3a11.5 11.5 0 0 0 6.5 6.5l1.3-2 4.3 1.6v2.6a2 2 0 0 1-2.2 2A16.5 16.5 0 0 1 4.2 5.7a2 2 0 0 1 2-2.2z";

const PATHS = {
  handset: [handset],
  history: ["M3.5 12a8.5 8.5 0 1 0 2.6-6.1L3.5 8.4", "M3.5 3.8v4.6h4.6", "M12 7.5V12l3 2"],
  gear: [gear, "M14.6 12a2.6 2.6 0 1 1-5.2 0 2.6 2.6 0 0 1 5.2 0z"],
  mic: ["M9 6a3 3 0 0 1 6 0v5a3 3 0 0 1-6 0z", "M5.5 11a6.5 6.5 0 0 0 13 0", "M12 17.5V21", "M9 21h6"],
  micOff: [
    "M15 10.5V6a3 3 0 0 0-5.6-1.5",
    "M9 9v2a3 3 0 0 0 4.6 2.5",
    "M5.5 11a6.5 6.5 0 0 0 10.4 5.2",
    "M18.3 13.2a6.5 6.5 0 0 0 .2-2.2",
    "M12 17.5V21",
    "M9 21h6",
    "M4 4l16 16",
  ],
  signOut: ["M13.5 4H6.5a1.5 1.5 0 0 0-1.5 1.5v13A1.5 1.5 0 0 0 6.5 20h7", "M16.5 8l4 4-4 4", "M20.5 12H10"],
  waveform: ["M4 10v4", "M8 6.5v11", "M12 3.5v17", "M16 7.5v9", "M20 10.5v3"],
  chevronRight: ["M9.5 6l6 6-6 6"],
  search: ["M17 10.5a6.5 6.5 0 1 1-13 0 6.5 6.5 0 0 1 13 0z", "M15.2 15.2L20 20"],
  sparkles: [
    "M9.5 4l1.6 4.4 4.4 1.6-4.4 1.6-1.6 4.4-1.6-4.4L3.5 10l4.4-1.6z",
    "M17.5 13.5l.9 2.1 2.1.9-2.1.9-.9 2.1-.9-2.1-2.1-.9 2.1-.9z",
  ],
  shieldCheck: ["M12 3l7 2.8v5.4c0 4.4-2.9 8.2-7 9.8-4.1-1.6-7-5.4-7-9.8V5.8z", "M9 12l2.2 2.2L15.3 10"],
  external: [
    "M13.5 4H20v6.5",
    "M20 4l-8.5 8.5",
    "M18 13.5V18.5A1.5 1.5 0 0 1 16.5 20h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10.5",
  ],
  arrowDown: ["M12 4.5v15", "M6 13.5l6 6 6-6"],
  download: ["M12 4v11", "M7 10.5l5 5 5-5", "M5 19.5h14"],
  shrink: ["M4.5 14h5.5v5.5", "M19.5 10H14V4.5", "M14 10l6.5-6.5", "M3.5 20.5L10 14"],
  expand: ["M14.5 3.5h6v6", "M9.5 20.5h-6v-6", "M20.5 3.5L14 10", "M3.5 20.5L10 14"],
  check: ["M5 12.5l4.5 4.5L19 7.5"],
  trendUp: ["M3.5 17l6-6 4 4 7-7", "M15 8h5.5v5.5"],
  clock: ["M20.5 12a8.5 8.5 0 1 1-17 0 8.5 8.5 0 0 1 17 0z", "M12 7.5V12l3 2"],
  handsetOut: [handset, "M15 3.5h5.5V9", "M20.5 3.5L14.5 9.5"],
} as const;

export type IconName = keyof typeof PATHS;
export const ICON_NAMES = Object.keys(PATHS) as IconName[];

export interface IconProps {
  name: IconName;
  size?: number;
  className?: string;
  style?: CSSProperties;
}

/** A decorative icon: hidden from assistive technology, so its control must carry the name. */
export function Icon({ name, size = 18, className, style }: IconProps) {
  return (
    <svg
      className={className ? `vo-icon ${className}` : "vo-icon"}
      style={style}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      data-icon={name}
    >
      {PATHS[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
