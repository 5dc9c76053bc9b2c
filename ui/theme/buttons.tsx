import type { ComponentProps } from "react";
import { classNames as join } from "./classNames";

// With `ref`: a screen may need to put the focus back on one of its buttons.
type ButtonProps = ComponentProps<"button">;

/** The brand call to action. Disabled, it ignores presses (the native disabled attribute). */
export function PrimaryButton({ className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={join("vo-btn", "vo-btn-primary", "vo-focus", className)} {...rest} />;
}

export function SecondaryButton({ className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={join("vo-btn", "vo-btn-secondary", "vo-focus", className)} {...rest} />;
}

/** A text-only action; recolour it through style or a class (destructive ones use the error colour). */
export function TextButton({ className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={join("vo-btn-text", "vo-focus", className)} {...rest} />;
}
