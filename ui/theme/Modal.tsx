import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { classNames } from "./classNames";
import { useEntrance } from "./motion";

export interface ModalProps {
  /** The dialog's accessible name; or give labelledBy, the id of its visible title. */
  label?: string;
  labelledBy?: string;
  /** Called on Escape; without it Escape does nothing. */
  onEscape?: () => void;
  className?: string;
  children: ReactNode;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * A modal dialog over the whole window, title bar included. Focus moves into the dialog, stays there
 * while it is open, and returns to where it was when it closes.
 */
export function Modal({ label, labelledBy, onEscape, className, children }: ModalProps) {
  const dialog = useEntrance<HTMLDivElement>("rise");
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const box = dialog.current;
    if (box && !box.contains(document.activeElement)) {
      (box.querySelector<HTMLElement>(FOCUSABLE) ?? box).focus();
    }
    return () => previous?.focus?.();
  }, [dialog]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && escape.current) {
      event.stopPropagation();
      escape.current();
      return;
    }
    if (event.key !== "Tab" || !dialog.current) return;
    const items = Array.from(dialog.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div className="vo-modal-layer" onKeyDown={onKeyDown}>
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className={classNames("vo-modal", className)}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
