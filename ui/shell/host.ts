// The one door to the native host. Every host command and event goes through here, so a plain browser
// (no host) fails in one place with one clear message.

export type Unlisten = () => void;

export interface HostBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __VOCARO_HOST__?: HostBridge;
  }
}

export const HOST_UNAVAILABLE = "The Vocaro desktop host is not available in this window.";

function bridge(): HostBridge {
  const host = window.__VOCARO_HOST__;
  if (!host) throw new Error(HOST_UNAVAILABLE);
  return host;
}

/** Invokes a host command; rejects with the host's error text (a string) or an Error outside the host. */
export async function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  return (await bridge().invoke(name, args)) as T;
}

export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

export interface AppInfo {
  name: string;
  version: string;
}

export const appInfo = () => invoke<AppInfo>("app_info");
