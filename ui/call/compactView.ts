// The compact call view: during a call the window can shrink to a small panel that stays above the
// softphone and the CRM, showing only the next line and the call's controls. The host keeps the full
// window's size and place meanwhile; this store says which of the two the page draws.
import { create } from "zustand";
import { usePreferences, type PanelPosition } from "../account/preferences";
import {
  describeError,
  windowEnterCompact,
  windowOuterPosition,
  windowRestoreGeometry,
  windowSetKeepAbove,
} from "../shell/host";
import { useNavigation } from "../shell/navigation";
import { useLiveCall, type CallStatus } from "./liveCallStore";

export const COMPACT_WIDTH = 440;
export const COMPACT_HEIGHT = 260;

export const ENTERED_COMPACT = "Compact view. The panel stays above your other windows.";
export const LEFT_COMPACT = "Full window.";
export const COMPACT_FAILED = "The compact view isn't available right now.";

interface CompactViewState {
  compact: boolean;
  /** A switch is under way; another press waits for it to finish. */
  switching: boolean;
  /** The last switch, for screen readers. */
  announcement: string;
}

export const useCompactView = create<CompactViewState>()(() => ({
  compact: false,
  switching: false,
  announcement: "",
}));

const set = (patch: Partial<CompactViewState>) => useCompactView.setState(patch);

// A position read back from storage is used only when it is two whole numbers; otherwise the host places
// the panel itself.
function storedPosition(): PanelPosition | null {
  const at = usePreferences.getState().compactPosition;
  return at && Number.isInteger(at.x) && Number.isInteger(at.y) ? { x: at.x, y: at.y } : null;
}

/**
 * Shrinks the window to the compact panel and keeps it above other windows. `remember`: the user chose it,
 * so the next call starts compact too. A host that cannot leaves the full window as it was.
 */
export async function enterCompactView({ remember }: { remember: boolean }): Promise<void> {
  const { compact, switching } = useCompactView.getState();
  if (compact || switching) return;
  set({ switching: true });
  try {
    await windowEnterCompact(COMPACT_WIDTH, COMPACT_HEIGHT, storedPosition());
  } catch (err) {
    console.warn("[compact] couldn't switch to the compact view:", describeError(err));
    set({ switching: false, announcement: COMPACT_FAILED });
    return;
  }
  if (remember) usePreferences.getState().setStartCompact(true);
  set({ compact: true, switching: false, announcement: ENTERED_COMPACT });
  // The call ended while the window was changing: its recap belongs in the full window.
  if (!live(useLiveCall.getState().status)) {
    useNavigation.getState().go("call");
    await expandView({ remember: false });
    return;
  }
  // A panel that is not kept above is still a working panel.
  await windowSetKeepAbove(true).catch((err) =>
    console.warn("[compact] couldn't keep the panel above:", describeError(err)),
  );
}

/**
 * Back to the full window at its earlier size and place. The panel's place is remembered for next time.
 * `remember`: the user chose it, so the next call starts in the full window.
 */
export async function expandView({ remember }: { remember: boolean }): Promise<void> {
  const { compact, switching } = useCompactView.getState();
  if (!compact || switching) return;
  set({ switching: true });
  const at = await windowOuterPosition().catch(() => null);
  if (at) usePreferences.getState().setCompactPosition(at);
  // The full screen is drawn even when the host could not restore: the user can still resize the window.
  await windowRestoreGeometry().catch((err) =>
    console.warn("[compact] couldn't restore the window:", describeError(err)),
  );
  if (remember) usePreferences.getState().setStartCompact(false);
  set({ compact: false, switching: false, announcement: LEFT_COMPACT });
}

const live = (status: CallStatus) => status === "listening";

/**
 * Follows the call: a call that goes live starts compact when the user asked for it, and a call that ends
 * while compact brings the full window back on the Call view, where its recap opens. Returns the
 * unsubscribe; call once per workspace.
 */
export function watchCompactView(): () => void {
  return useLiveCall.subscribe((state, prev) => {
    if (live(state.status) === live(prev.status)) return;
    if (live(state.status)) {
      if (usePreferences.getState().startCompact) void enterCompactView({ remember: false });
      return;
    }
    if (useCompactView.getState().compact) {
      useNavigation.getState().go("call");
      void expandView({ remember: false });
    }
  });
}
