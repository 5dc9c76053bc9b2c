import { useEffect, useState, type MouseEvent } from "react";
import {
  onWindowResized,
  windowClose,
  windowIsMaximized,
  windowMinimize,
  windowStartDragging,
  windowToggleMaximize,
} from "./host";

// A failing window facility changes nothing on screen; the bar keeps its last known state.
const quietly = (action: () => Promise<unknown>) => () => {
  action().catch(() => {});
};

function Glyph({ kind }: { kind: "minimize" | "maximize" | "restore" | "close" }) {
  return (
    <svg
      width="10"
      height="10"
      viewBox="0 0 10 10"
      fill="none"
      stroke="currentColor"
      strokeWidth="1"
      aria-hidden="true"
    >
      {kind === "minimize" && <path d="M0 5.5h10" />}
      {kind === "maximize" && <rect x="0.5" y="0.5" width="9" height="9" />}
      {kind === "restore" && (
        <>
          <rect x="0.5" y="2.5" width="7" height="7" />
          <path d="M2.5 2.5V0.5h7v7h-2" />
        </>
      )}
      {kind === "close" && <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />}
    </svg>
  );
}

/** The window's own frame: drag region with the product name, and the three window buttons. */
export function TitleBar({ hidden = false }: { hidden?: boolean }) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const ask = () => {
      windowIsMaximized().then(
        (value) => live && setMaximized(value),
        () => {},
      );
    };
    ask();
    let unlisten = () => {};
    try {
      unlisten = onWindowResized(ask);
    } catch {
      // Outside the host there is no window to follow.
    }
    return () => {
      live = false;
      unlisten();
    };
  }, []);

  const startDrag = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    windowStartDragging().catch(() => {});
  };

  const middle = maximized ? "Restore" : "Maximize";
  return (
    <header className="vo-titlebar" hidden={hidden}>
      <div className="vo-titlebar-drag" onMouseDown={startDrag} onDoubleClick={quietly(windowToggleMaximize)}>
        <span className="vo-label vo-titlebar-name">Vocaro</span>
      </div>
      <div className="vo-titlebar-buttons">
        <button
          type="button"
          className="vo-titlebar-button vo-focus"
          aria-label="Minimize"
          title="Minimize"
          onClick={quietly(windowMinimize)}
        >
          <Glyph kind="minimize" />
        </button>
        <button
          type="button"
          className="vo-titlebar-button vo-focus"
          aria-label={middle}
          title={middle}
          onClick={quietly(windowToggleMaximize)}
        >
          <Glyph kind={maximized ? "restore" : "maximize"} />
        </button>
        <button
          type="button"
          className="vo-titlebar-button vo-titlebar-close vo-focus"
          aria-label="Close"
          title="Close"
          onClick={quietly(windowClose)}
        >
          <Glyph kind="close" />
        </button>
      </div>
    </header>
  );
}
