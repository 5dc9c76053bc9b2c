import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChatBubble, PageHeader } from ".";
import { EASE_OUT_CUBIC, useListEntrance, type Entrance } from "./motion";

let reduced = false;
const animate = vi.fn();

beforeEach(() => {
  reduced = false;
  animate.mockClear();
  window.matchMedia = vi.fn((query: string) => ({
    matches: query === "(prefers-reduced-motion: reduce)" && reduced,
    media: query,
  })) as unknown as typeof window.matchMedia;
  HTMLElement.prototype.animate = animate as unknown as HTMLElement["animate"];
});

afterEach(() => {
  delete (window as { matchMedia?: unknown }).matchMedia;
  delete (HTMLElement.prototype as { animate?: unknown }).animate;
});

function List({ kind, items }: { kind: Entrance; items: string[] }) {
  const ref = useListEntrance<HTMLUListElement>(kind);
  return (
    <ul ref={ref}>
      {items.map((i) => (
        <li key={i}>{i}</li>
      ))}
    </ul>
  );
}

describe("entrance animations", () => {
  it.each([
    { name: "rise", el: <PageHeader title="T" />, from: "translate(0px, 14px)", duration: 420 },
    { name: "bubble rise", el: <ChatBubble from="user">hi</ChatBubble>, from: "translate(0px, 8px)", duration: 260 },
  ])("$name fades in from below and ends fully shown", ({ el, from, duration }) => {
    render(el);
    expect(animate).toHaveBeenCalledTimes(1);
    const [frames, timing] = animate.mock.calls[0];
    expect(frames).toEqual([
      { opacity: 0, transform: from },
      { opacity: 1, transform: "translate(0, 0)" },
    ]);
    expect(timing).toMatchObject({ duration, delay: 0, easing: EASE_OUT_CUBIC });
    expect((animate.mock.contexts[0] as HTMLElement).style.opacity).toBe("1");
  });

  it.each([
    { kind: "listRise" as const, delays: [0, 60, 120], from: "translate(0px, 12px)" },
    { kind: "slide" as const, delays: [0, 110, 220], from: "translate(36px, 0px)" },
  ])("$kind staggers the children of a list", ({ kind, delays, from }) => {
    render(<List kind={kind} items={["a", "b", "c"]} />);
    expect(animate.mock.calls.map(([, t]) => t.delay)).toEqual(delays);
    expect(animate.mock.calls[0][0][0].transform).toBe(from);
  });

  it("animates only the children that are new to a list", () => {
    const { rerender } = render(<List kind="listRise" items={["a", "b"]} />);
    animate.mockClear();
    rerender(<List kind="listRise" items={["a", "b", "c", "d"]} />);
    expect(animate.mock.calls.map(([, t]) => t.delay)).toEqual([0, 60]);
    expect(animate.mock.contexts.map((el) => (el as HTMLElement).textContent)).toEqual(["c", "d"]);
  });

  it("shows everything at once under reduced motion, read each time an animation would start", () => {
    reduced = true;
    const { container } = render(
      <>
        <PageHeader title="T" />
        <List kind="slide" items={["a", "b"]} />
      </>,
    );
    expect(animate).not.toHaveBeenCalled();
    container.querySelectorAll<HTMLElement>("header, li").forEach((el) => expect(el.style.opacity).toBe("1"));
    // The preference is switched off mid-run: the next entrance animates again.
    reduced = false;
    render(<ChatBubble from="assistant">next</ChatBubble>);
    expect(animate).toHaveBeenCalledTimes(1);
  });
});
