import { useId, type ReactNode } from "react";
import { classNames } from "./classNames";
import { Icon } from "./Icon";

export interface SwitchProps {
  on: boolean;
  onChange?: (on: boolean) => void;
  label: string;
  disabled?: boolean;
}

/**
 * A switch control named by its label. Without a change action, or disabled, it is only a picture of one:
 * hidden from assistive technology and not operable.
 */
export function Switch({ on, onChange, label, disabled }: SwitchProps) {
  const knob = <span className="vo-switch-knob" />;
  if (!onChange || disabled) {
    return (
      <span
        className={classNames("vo-switch", on && "vo-switch-on", disabled && "vo-switch-disabled")}
        aria-hidden="true"
      >
        {knob}
      </span>
    );
  }
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={classNames("vo-switch", "vo-focus", on && "vo-switch-on")}
      onClick={() => onChange(!on)}
    >
      {knob}
    </button>
  );
}

export interface CheckboxRowProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: ReactNode;
  hint?: ReactNode;
}

export function CheckboxRow({ checked, onChange, label, hint }: CheckboxRowProps) {
  const id = useId();
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      aria-labelledby={`${id}-label`}
      aria-describedby={hint ? `${id}-hint` : undefined}
      className="vo-checkbox-row vo-focus"
      onClick={() => onChange(!checked)}
    >
      <span className={classNames("vo-checkbox-box", checked && "vo-checkbox-box-checked")}>
        {checked && <Icon name="check" size={13} />}
      </span>
      <span className="vo-checkbox-text">
        <span id={`${id}-label`} className="vo-checkbox-label">
          {label}
        </span>
        {hint && (
          <span id={`${id}-hint`} className="vo-checkbox-hint">
            {hint}
          </span>
        )}
      </span>
    </button>
  );
}
