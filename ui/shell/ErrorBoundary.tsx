// A fault while drawing a screen must not take the window's own frame with it: the title bar stays
// outside this boundary, and the screen offers to reload the interface.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { PrimaryButton } from "../theme";

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode; onReload?: () => void }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[shell] a screen failed to draw:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.onReload ?? (() => window.location.reload());
    // It replaces the whole screen, so it is the screen's main landmark.
    return (
      <main className="vo-fault-screen">
        <div className="vo-fault" role="alert" aria-labelledby="vo-fault-title">
          <h1 id="vo-fault-title" className="vo-h2">
            Something went wrong
          </h1>
          <p className="vo-fault-text">
            This screen ran into a problem and couldn't be shown. Reload to carry on — your setup, settings and call
            history are kept.
          </p>
          <PrimaryButton autoFocus onClick={reload}>
            Reload
          </PrimaryButton>
        </div>
      </main>
    );
  }
}
