// Entrance animations. They run from script rather than the style sheet so the reduced-motion
// preference is read at the moment each one would start, not once at load.
import { useLayoutEffect, useRef, type RefObject } from "react";

export type Entrance = "rise" | "listRise" | "slide" | "bubbleRise";

interface EntranceSpec {
  x: number;
  y: number;
  duration: number;
  /** Delay between the children of a list, in ms. */
  stagger: number;
}

export const ENTRANCES: Record<Entrance, EntranceSpec> = {
  rise: { x: 0, y: 14, duration: 420, stagger: 0 },
  listRise: { x: 0, y: 12, duration: 420, stagger: 60 },
  slide: { x: 36, y: 0, duration: 520, stagger: 110 },
  bubbleRise: { x: 0, y: 8, duration: 260, stagger: 0 },
};

/** Ease-out cubic. */
export const EASE_OUT_CUBIC = "cubic-bezier(0.33, 1, 0.68, 1)";

export function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** Plays one entrance on an element; under reduced motion (or without the animation API) shows it at once. */
export function playEntrance(el: HTMLElement, kind: Entrance, index = 0): void {
  el.style.opacity = "1";
  if (prefersReducedMotion() || typeof el.animate !== "function") return;
  const spec = ENTRANCES[kind];
  el.animate(
    [
      { opacity: 0, transform: `translate(${spec.x}px, ${spec.y}px)` },
      { opacity: 1, transform: "translate(0, 0)" },
    ],
    // "backwards" keeps a waiting list child invisible until its turn.
    { duration: spec.duration, delay: index * spec.stagger, easing: EASE_OUT_CUBIC, fill: "backwards" },
  );
}

/** Plays an entrance on the element the returned ref is attached to, once, when it is first shown. */
export function useEntrance<T extends HTMLElement>(kind: Entrance): RefObject<T | null> {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    if (ref.current) playEntrance(ref.current, kind);
  }, [kind]);
  return ref;
}

/**
 * Plays a staggered entrance on the children of the element the ref is attached to. Children that appear
 * later get their own entrance, staggered among the other newcomers.
 */
export function useListEntrance<T extends HTMLElement>(kind: Entrance): RefObject<T | null> {
  const ref = useRef<T>(null);
  const seen = useRef(new WeakSet<Element>());
  useLayoutEffect(() => {
    const list = ref.current;
    if (!list) return;
    let index = 0;
    for (const child of Array.from(list.children)) {
      if (seen.current.has(child) || !(child instanceof HTMLElement)) continue;
      seen.current.add(child);
      playEntrance(child, kind, index++);
    }
  });
  return ref;
}
