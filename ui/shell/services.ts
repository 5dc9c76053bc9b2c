// Where the coaching backend is in this run. A build with a hosted backend uses its build-time address;
// a build whose backend is local asks the host, which starts the app's own coach on a port it picks and
// hands over the key each request must carry, and says when a service goes away and comes back.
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

/** The backend to send the next request to. */
export async function backendTarget(): Promise<BackendTarget> {
  await loadServices();
  const status = useServices.getState().status;
  if (status?.backendUrl) {
    return {
      baseUrl: status.backendUrl.replace(/\/+$/, ""),
      headers: status.key ? { "x-vocaro-key": status.key } : {},
    };
  }
  return { baseUrl: buildConfig.backendUrl, headers: {} };
}
