import { render, screen, within } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { useState } from "react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import {
  CheckboxRow,
  EmptyValue,
  Icon,
  ICON_NAMES,
  InlineConfirm,
  LinkRow,
  Logo,
  Modal,
  PrimaryButton,
  ProgressDots,
  SecondaryButton,
  SectionCard,
  Switch,
  TextButton,
} from ".";

describe("ProgressDots", () => {
  it.each([
    { current: 0, total: 5, done: 0, todo: 4 },
    { current: 2, total: 5, done: 2, todo: 2 },
    { current: 4, total: 5, done: 4, todo: 0 },
  ])("at index $current of $total is a progress bar valued and named by the step", ({ current, total, done, todo }) => {
    render(<ProgressDots current={current} total={total} />);
    const bar = screen.getByRole("progressbar", { name: `Step ${current + 1} of ${total}` });
    expect(bar).toHaveAttribute("aria-valuemin", "1");
    expect(bar).toHaveAttribute("aria-valuemax", String(total));
    expect(bar).toHaveAttribute("aria-valuenow", String(current + 1));
    const dots = Array.from(bar.children);
    expect(dots).toHaveLength(total);
    expect(dots[current]).toHaveClass("vo-progress-dot-current");
    expect(bar.querySelectorAll(".vo-progress-dot-done")).toHaveLength(done);
    expect(bar.querySelectorAll(".vo-progress-dot-todo")).toHaveLength(todo);
    // Earlier dots come before the current one, later ones after it.
    dots.slice(0, current).forEach((d) => expect(d).toHaveClass("vo-progress-dot-done"));
  });
});

describe("buttons", () => {
  it.each([
    ["primary", PrimaryButton],
    ["secondary", SecondaryButton],
    ["text", TextButton],
  ] as const)("a disabled %s button ignores presses; an enabled one takes them", async (_, Button) => {
    const onClick = vi.fn();
    const { rerender } = render(
      <Button disabled onClick={onClick}>
        Go
      </Button>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Go" }));
    expect(onClick).not.toHaveBeenCalled();
    rerender(<Button onClick={onClick}>Go</Button>);
    await userEvent.click(screen.getByRole("button", { name: "Go" }));
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("never submits a surrounding form unless asked to", async () => {
    const onSubmit = vi.fn((e: Event) => e.preventDefault());
    render(
      <form onSubmit={(e) => onSubmit(e.nativeEvent)}>
        <PrimaryButton>Next</PrimaryButton>
      </form>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(onSubmit).not.toHaveBeenCalled();
  });
});

describe("Switch", () => {
  it("with a change action is a switch named by its label that flips when pressed", async () => {
    const onChange = vi.fn();
    render(<Switch on={false} onChange={onChange} label="Show rationale" />);
    const control = screen.getByRole("switch", { name: "Show rationale" });
    expect(control).toHaveAttribute("aria-checked", "false");
    await userEvent.click(control);
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it.each([
    { name: "without a change action", props: {} },
    { name: "disabled", props: { onChange: () => {}, disabled: true } },
  ])("$name is only a picture: not announced and not operable", ({ props }) => {
    const { container } = render(<Switch on label="Chime" {...props} />);
    expect(screen.queryByRole("switch")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
    expect(container.firstElementChild).toHaveAttribute("aria-hidden", "true");
  });
});

describe("CheckboxRow", () => {
  it("is a checkbox named by its label, described by its hint, toggled by a press", async () => {
    const onChange = vi.fn();
    render(<CheckboxRow checked onChange={onChange} label="Remember me" hint="Stay signed in" />);
    const box = screen.getByRole("checkbox", { name: "Remember me" });
    expect(box).toHaveAttribute("aria-checked", "true");
    expect(box).toHaveAccessibleDescription("Stay signed in");
    await userEvent.click(box);
    expect(onChange).toHaveBeenCalledWith(false);
  });
});

describe("focus ring", () => {
  it("is shown on every interactive component, each reached by Tab in order", async () => {
    render(
      <>
        <PrimaryButton>a</PrimaryButton>
        <SecondaryButton>b</SecondaryButton>
        <TextButton>c</TextButton>
        <Switch on onChange={() => {}} label="d" />
        <CheckboxRow checked={false} onChange={() => {}} label="e" />
        <LinkRow label="f" action={() => {}} />
      </>,
    );
    const reached: string[] = [];
    for (let i = 0; i < 6; i++) {
      await userEvent.tab();
      const el = document.activeElement as HTMLElement;
      // The ring is drawn for keyboard focus by the shared focus class.
      expect(el).toHaveClass("vo-focus");
      reached.push(el.getAttribute("aria-label") ?? el.textContent ?? "");
    }
    expect(reached.map((name) => name.trim().at(0))).toEqual(["a", "b", "c", "d", "e", "f"]);
    await userEvent.tab();
    expect(document.body).toHaveFocus();
  });

  it("draws a visible ring for keyboard focus in place of the browser's outline", () => {
    const tokens = readFileSync(resolve(process.cwd(), "theme/tokens.css"), "utf8");
    const rule = /\.vo-focus:focus-visible\s*\{([^}]*)\}/.exec(tokens);
    expect(rule?.[1]).toMatch(/box-shadow:\s*var\(--shadow-focus\)/);
    expect(tokens).toMatch(/--shadow-focus:\s*[^;]*\d+px[^;]*;/);
  });
});

describe("InlineConfirm", () => {
  function Harness({ onConfirm, busy = false }: { onConfirm: () => void; busy?: boolean }) {
    const [confirming, setConfirming] = useState(false);
    return (
      <InlineConfirm
        confirming={confirming}
        busy={busy}
        label="Confirm delete"
        question="Delete this call?"
        confirmLabel="Delete"
        onAsk={() => setConfirming(true)}
        onConfirm={onConfirm}
        onCancel={() => setConfirming(false)}
        trigger={(trigger) => <SecondaryButton {...trigger}>Delete…</SecondaryButton>}
      />
    );
  }

  it("asks in place with the focus on Cancel, and gives the focus back to the trigger on Cancel", async () => {
    const onConfirm = vi.fn();
    render(<Harness onConfirm={onConfirm} />);
    await userEvent.click(screen.getByRole("button", { name: "Delete…" }));
    const group = screen.getByRole("group", { name: "Confirm delete" });
    expect(group).toHaveTextContent("Delete this call?");
    expect(within(group).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await userEvent.keyboard("{Enter}");
    expect(screen.queryByRole("group")).toBeNull();
    expect(screen.getByRole("button", { name: "Delete…" })).toHaveFocus();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("confirms with the action's button, which a busy confirmation disables along with Cancel", async () => {
    const onConfirm = vi.fn();
    const { rerender } = render(<Harness onConfirm={onConfirm} />);
    await userEvent.click(screen.getByRole("button", { name: "Delete…" }));
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    rerender(<Harness onConfirm={onConfirm} busy />);
    expect(screen.getByRole("button", { name: "Delete" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
  });
});

describe("icons and logo", () => {
  it("draws every icon of the set as a hidden line drawing", () => {
    const { container } = render(
      <>
        {ICON_NAMES.map((name) => (
          <Icon key={name} name={name} />
        ))}
      </>,
    );
    const svgs = container.querySelectorAll("svg");
    expect(svgs).toHaveLength(20);
    svgs.forEach((svg) => {
      expect(svg).toHaveAttribute("aria-hidden", "true");
      expect(svg).toHaveAttribute("width", "18");
      expect(svg.querySelectorAll("path").length).toBeGreaterThan(0);
    });
  });

  it("names the logo for assistive technology", () => {
    render(<Logo />);
    const logo = screen.getByRole("img", { name: "vocaro" });
    expect(logo).toHaveAttribute("height", "26");
  });

  it("swaps the chevron for the external-link icon on external link rows", () => {
    const { rerender } = render(<LinkRow label="Help" action={() => {}} />);
    expect(screen.getByRole("button", { name: "Help" }).querySelector("svg")).toHaveAttribute(
      "data-icon",
      "chevronRight",
    );
    rerender(<LinkRow label="Help" action={() => {}} external />);
    expect(screen.getByRole("button", { name: "Help" }).querySelector("svg")).toHaveAttribute("data-icon", "external");
  });
});

describe("SectionCard", () => {
  it("shows the header action instead of the caption, and no header without either or a title", () => {
    const { rerender, container } = render(
      <SectionCard title="Audio" caption="2 devices" headerAction={<button>Refresh</button>}>
        body
      </SectionCard>,
    );
    const card = screen.getByRole("region", { name: "Audio" });
    expect(within(card).getByRole("button", { name: "Refresh" })).toBeInTheDocument();
    expect(within(card).queryByText("2 devices")).toBeNull();
    rerender(<SectionCard caption="2 devices">body</SectionCard>);
    expect(screen.getByText("2 devices")).toBeInTheDocument();
    rerender(<SectionCard>body</SectionCard>);
    expect(container.querySelector(".vo-section-card-header")).toBeNull();
  });
});

describe("EmptyValue", () => {
  it.each([
    [false, "—"],
    [true, "—  —"],
  ])("wide=%s shows %j", (wide, text) => {
    const { container } = render(<EmptyValue wide={wide} />);
    expect(container.textContent).toBe(text);
  });
});

describe("Modal", () => {
  it("is a modal dialog named by its caller that keeps focus inside and closes on Escape", async () => {
    const onEscape = vi.fn();
    render(
      <>
        <button>outside</button>
        <Modal label="Call recap" onEscape={onEscape}>
          <button>Discard</button>
          <button>Save</button>
        </Modal>
      </>,
    );
    const dialog = screen.getByRole("dialog", { name: "Call recap" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(screen.getByRole("button", { name: "Discard" })).toHaveFocus();
    await userEvent.tab();
    expect(screen.getByRole("button", { name: "Save" })).toHaveFocus();
    await userEvent.tab();
    expect(screen.getByRole("button", { name: "Discard" })).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(onEscape).toHaveBeenCalledTimes(1);
  });

  it("gives focus back when it closes", () => {
    const { rerender } = render(<button>opener</button>);
    screen.getByRole("button", { name: "opener" }).focus();
    const tree = (open: boolean) => (
      <>
        <button>opener</button>
        {open && (
          <Modal label="Confirm">
            <button>OK</button>
          </Modal>
        )}
      </>
    );
    rerender(tree(true));
    expect(screen.getByRole("button", { name: "OK" })).toHaveFocus();
    rerender(tree(false));
    expect(screen.getByRole("button", { name: "opener" })).toHaveFocus();
  });
});
