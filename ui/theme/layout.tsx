// Page and card building blocks shared by every screen.
import { useId, type ReactNode } from "react";
import { classNames } from "./classNames";
import { Icon } from "./Icon";
import { useEntrance } from "./motion";

export interface PageHeaderProps {
  eyebrow?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
}

export function PageHeader({ eyebrow, title, subtitle, actions }: PageHeaderProps) {
  const ref = useEntrance<HTMLElement>("rise");
  return (
    <header ref={ref} className="vo-page-header">
      <div className="vo-page-header-text">
        {eyebrow && <div className="vo-label vo-page-header-eyebrow">{eyebrow}</div>}
        <h1 className="vo-h1 vo-page-header-title">{title}</h1>
        {subtitle && <p className="vo-page-header-subtitle">{subtitle}</p>}
      </div>
      {actions && <div className="vo-page-header-actions">{actions}</div>}
    </header>
  );
}

export interface SectionCardProps {
  title?: ReactNode;
  caption?: ReactNode;
  captionTone?: "cyan" | "neutral";
  accent?: boolean;
  headerAction?: ReactNode;
  /** Extra classes for the body, for layout rules on its children. */
  bodyClassName?: string;
  className?: string;
  children?: ReactNode;
}

export function SectionCard({
  title,
  caption,
  captionTone = "neutral",
  accent,
  headerAction,
  bodyClassName,
  className,
  children,
}: SectionCardProps) {
  const titleId = useId();
  const hasHeader = title !== undefined || caption !== undefined || headerAction !== undefined;
  return (
    <section
      className={classNames("vo-card", "vo-section-card", accent && "vo-section-card-accent", className)}
      aria-labelledby={title !== undefined ? titleId : undefined}
    >
      {hasHeader && (
        <div className="vo-section-card-header">
          {title !== undefined ? (
            <h2 id={titleId} className="vo-label vo-section-card-title">
              {title}
            </h2>
          ) : (
            <span />
          )}
          {headerAction ??
            (caption !== undefined && (
              <span className={classNames("vo-section-card-caption", captionTone === "cyan" && "vo-caption-cyan")}>
                {caption}
              </span>
            ))}
        </div>
      )}
      <div className={classNames("vo-section-card-body", bodyClassName)}>{children}</div>
    </section>
  );
}

export interface SettingRowProps {
  label: ReactNode;
  hint?: ReactNode;
  control?: ReactNode;
}

export function SettingRow({ label, hint, control }: SettingRowProps) {
  return (
    <div className="vo-setting-row">
      <div className="vo-row-text">
        <div className="vo-row-label">{label}</div>
        {hint && <div className="vo-row-hint">{hint}</div>}
      </div>
      {control && <div className="vo-setting-row-control">{control}</div>}
    </div>
  );
}

export interface LinkRowProps {
  label: ReactNode;
  hint?: ReactNode;
  action: () => void;
  external?: boolean;
  last?: boolean;
}

/** A whole-row button; external rows show the external-link icon instead of the chevron. */
export function LinkRow({ label, hint, action, external, last }: LinkRowProps) {
  return (
    <button
      type="button"
      className={classNames("vo-link-row", "vo-focus", last && "vo-link-row-last")}
      onClick={action}
    >
      <span className="vo-row-text">
        <span className="vo-row-label">{label}</span>
        {hint && <span className="vo-row-hint">{hint}</span>}
      </span>
      <Icon name={external ? "external" : "chevronRight"} size={16} className="vo-link-row-icon" />
    </button>
  );
}

export function ValueChip({ children, mono }: { children: ReactNode; mono?: boolean }) {
  return <span className={classNames("vo-inset", "vo-value-chip", mono && "vo-value-chip-mono")}>{children}</span>;
}

export function Metric({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="vo-metric">
      <div className="vo-label vo-metric-label">{label}</div>
      <div className="vo-metric-value">{children}</div>
    </div>
  );
}

/** The placeholder for a missing value: an em dash, or two with two spaces between in the wide form. */
export function EmptyValue({ wide }: { wide?: boolean }) {
  return <span className="vo-empty">{wide ? "—  —" : "—"}</span>;
}
