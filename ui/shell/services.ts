// Where the coaching backend is in this run. A build with a hosted backend uses its build-time address;
// a build whose backend is local asks the host, which starts the app's own coach on a port it keeps for
// the app's life, hands over the key each request must carry, and says when a service goes away and
// comes back. Requests wait for it meanwhile.
import { create } from "zustand";
import { buildConfig } from "./buildConfig";
import * as host from "./host";
import type { LocalServicesStatus } from "./host";

interface ServicesState {
  /** The host's last word on its services; null with a hosted backend or outside the host. */
  status: LocalServicesStatus | null;
  /** The host has answered (or there is none to ask). */
  known: boolean;
}

export const useServices = create<ServicesState>()(() => ({ status: null, known: false }));

let loading: Promise<void> | null = null;

/** Asks the host once and follows its changes from then on. Resolves when the first answer is in. */
export function loadServices(): Promise<void> {
  loading ??= (async () => {
    if (!host.hasHost()) {
      useServices.setState({ known: true });
      return;
    }
    try {
      host.onServices((status) => useServices.setState({ status, known: true }));
      const status = await host.localServices();
      // An event that came while the answer was on its way is newer.
      if (!useServices.getState().known) useServices.setState({ status, known: true });
    } catch {
      // An older host without the command: the build's address, as before.
      useServices.setState({ known: true });
    }
  })();
  return loading;
}

export interface BackendTarget {
  baseUrl: string;
  /** Headers every request carries: the launch key of the app's own coach. */
  headers: Record<string, string>;
}

/**
 * The longest a request waits for the app's own coach to serve (again). The host settles every start
 * within its ready wait and its longest pause (25 s together); this only bounds a host that goes quiet.
 */
export const COACH_WAIT_MS = 30_000;

/**
 * A request that cannot go out because the app's own coach is not serving. A TypeError, as fetch's own
 * network failures are, so callers retry it or fall back exactly as when the coach cannot be reached.
 */
export class CoachUnavailable extends TypeError {
  constructor(why: string) {
    super(`Coach unreachable: ${why}`);
    this.name = "CoachUnavailable";
  }
}

type Serving = LocalServicesStatus & { backendUrl: string };

/**
 * The host's status once its coach serves; null when the backend is not the app's own (a hosted one, or
 * no host to ask). While the coach starts or is being brought back this waits for the host to say where
 * it serves: never a fixed port, where another program may be listening.
 */
function servingCoach(signal?: AbortSignal | null): Promise<Serving | null> {
  return new Promise((resolve, reject) => {
    const settle = (status: LocalServicesStatus | null): boolean => {
      if (status === null) resolve(null);
      else if (status.backendUrl !== null) resolve(status as Serving);
      else if (status.coach.state === "failed") reject(new CoachUnavailable("the app's own coach couldn't start"));
      else return false;
      return true;
    };
    if (settle(useServices.getState().status)) return;
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const done = () => {
      clearTimeout(timer);
      unsubscribe();
      signal?.removeEventListener("abort", onAbort);
    };
    const onAbort = () => {
      done();
      reject(signal?.reason);
    };
    const timer = setTimeout(() => {
      done();
      reject(new CoachUnavailable(`the app's own coach did not serve within ${COACH_WAIT_MS / 1000} s`));
    }, COACH_WAIT_MS);
    const unsubscribe = useServices.subscribe((state) => {
      if (settle(state.status)) done();
    });
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/** The backend to send the next request to; `signal` gives up waiting for the app's own coach. */
export async function backendTarget(signal?: AbortSignal | null): Promise<BackendTarget> {
  await loadServices();
  const status = await servingCoach(signal);
  if (status === null) return { baseUrl: buildConfig.backendUrl, headers: {} };
  return {
    baseUrl: status.backendUrl.replace(/\/+$/, ""),
    headers: status.key ? { "x-vocaro-key": status.key } : {},
  };
}
