import type { ReactNode } from "react";
import { classNames } from "./classNames";
import { ProgressDots } from "./indicators";
import { Logo } from "./Logo";
import { useEntrance } from "./motion";

export const ONBOARDING_STEPS = 5;

export interface StepFrameProps {
  children: ReactNode;
  /** Zero-based step, for the progress dots. */
  stepIndex?: number;
  showProgress?: boolean;
  /** Most the content may widen, in px. */
  maxWidth?: number;
  /** Draw the content on a card (the default) or bare. */
  card?: boolean;
}

/**
 * The onboarding layout: a centred card that opens with a small logo, and the progress dots below. It is
 * the screen's main landmark.
 */
export function StepFrame({ children, stepIndex, showProgress = true, maxWidth = 560, card = true }: StepFrameProps) {
  const ref = useEntrance<HTMLDivElement>("rise");
  return (
    <main className="vo-step-frame">
      <div className="vo-step-frame-column" style={{ maxWidth }}>
        <div ref={ref} className={classNames("vo-step-frame-card", card && "vo-card")}>
          <div className="vo-step-frame-logo">
            <Logo height={17} markColor="var(--color-neutral-6)" textColor="var(--color-neutral-6)" />
          </div>
          {children}
        </div>
        {showProgress && stepIndex !== undefined && (
          <div className="vo-step-frame-progress">
            <ProgressDots total={ONBOARDING_STEPS} current={stepIndex} />
          </div>
        )}
      </div>
    </main>
  );
}
