import { useEffect, useRef } from "react";
import { useAuth } from "../authStore";

/** Runs `action` once per showing, as soon as the user is signed in and known. */
export function useOnceSignedIn(action: (userId: string) => Promise<void>) {
  const status = useAuth((s) => s.status);
  const userId = useAuth((s) => s.user?.id);
  const ran = useRef(false);
  useEffect(() => {
    if (status !== "authenticated" || !userId || ran.current) return;
    ran.current = true;
    void action(userId);
  }, [status, userId, action]);
}
