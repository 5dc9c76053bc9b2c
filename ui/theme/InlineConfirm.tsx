import { useRef, type ReactNode } from "react";
import { TextButton } from "./buttons";

export interface InlineConfirmProps {
  /** The question is showing in the trigger's place. */
  confirming: boolean;
  /** The confirmed action is under way: both choices are disabled. */
  busy?: boolean;
  /** The accessible name of the choice group. */
  label: string;
  /** A question shown beside the choices; without one the group's name is for screen readers only. */
  question?: string;
  className?: string;
  confirmLabel: string;
  confirmClassName?: string;
  onAsk: () => void;
  onConfirm: () => void;
  onCancel: () => void;
  /** The control that asks, given its focus and click handling. */
  trigger: (props: { autoFocus: boolean; onClick: () => void }) => ReactNode;
}

/**
 * A destructive action confirmed in place: the trigger turns into the question with the action and
 * "Cancel". Keyboard users land on the safe choice when asked, and back on the trigger when they cancel.
 */
export function InlineConfirm(props: InlineConfirmProps) {
  const cancelled = useRef(false);
  if (!props.confirming) {
    return props.trigger({
      autoFocus: cancelled.current,
      onClick: () => {
        cancelled.current = false;
        props.onAsk();
      },
    });
  }
  return (
    <span className={props.className} role="group" aria-label={props.label}>
      {props.question && <span>{props.question}</span>}
      <TextButton className={props.confirmClassName} disabled={props.busy} onClick={props.onConfirm}>
        {props.confirmLabel}
      </TextButton>
      <TextButton
        autoFocus
        disabled={props.busy}
        onClick={() => {
          cancelled.current = true;
          props.onCancel();
        }}
      >
        Cancel
      </TextButton>
    </span>
  );
}
