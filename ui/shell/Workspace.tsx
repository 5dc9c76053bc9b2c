import { lazy, Suspense, useEffect, useLayoutEffect, useRef, type ComponentType } from "react";
import { callController } from "../call/controller";
import { expandView, watchCompactView } from "../call/compactView";
import { useRecap } from "../call/record";
import { CloseQuestion } from "../call/CloseQuestion";
import { useCloseQuestion } from "../call/closeGuard";
import { CallScreen } from "../call/CallScreen";
import { LoadingStatus } from "./LoadingStatus";
import { useNavigation, type View } from "./navigation";
import { Sidebar } from "./Sidebar";

// The Call view opens first; the others load when first shown, so start-up parses none of them.
const VIEW_COMPONENTS: Record<View, ComponentType> = {
  call: CallScreen,
  history: lazy(() => import("../call/history/HistoryScreen").then((m) => ({ default: m.HistoryScreen }))),
  settings: lazy(() => import("../account/settings/SettingsView").then((m) => ({ default: m.SettingsView }))),
  account: lazy(() => import("../account/settings/AccountView").then((m) => ({ default: () => <m.AccountView /> }))),
  "calls-info": lazy(() => import("../account/settings/CallsInfoView").then((m) => ({ default: m.CallsInfoView }))),
};

/** The sidebar and the main area showing the current view. */
export function Workspace({ authConfigured }: { authConfigured: boolean }) {
  const view = useNavigation((s) => s.view);
  const closeAsked = useCloseQuestion((s) => s.open);
  const main = useRef<HTMLElement>(null);
  // A call belongs to the workspace it was started in: leaving the workspace for any reason ends it.
  useEffect(() => {
    const controller = callController();
    controller.enterWorkspace();
    // A recap waiting for its owner is offered on the Call view, where it lives.
    if (useRecap.getState().open) useNavigation.getState().go("call");
    // So is a call a crash ended, found on the host.
    void controller.offerRecovered().then((offered) => {
      if (offered) useNavigation.getState().go("call");
    });
    const unwatch = watchCompactView();
    return () => {
      unwatch();
      // Whatever comes next (sign-in, onboarding) is drawn in the full window.
      void expandView({ remember: false });
      void controller.leaveWorkspace();
    };
  }, []);
  // Each view opens at its top, not where the previous one was scrolled to.
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [view]);
  // A view name outside the table leaves the main area empty.
  const Current = Object.hasOwn(VIEW_COMPONENTS, view) ? VIEW_COMPONENTS[view] : null;
  return (
    <div className="vo-workspace">
      <Sidebar authConfigured={authConfigured} />
      <main ref={main} className="vo-main" data-view={view}>
        {Current && (
          <div className="vo-main-inner">
            <Suspense fallback={<LoadingStatus />}>
              <Current />
            </Suspense>
          </div>
        )}
      </main>
      {closeAsked && <CloseQuestion call={callController()} />}
    </div>
  );
}
