// The one door to the native host. Every host command and event goes through here, so a plain browser
// (no host) fails in one place with one clear message.
import { Command, HostEvent } from "./facilities";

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

/** Whether this page runs inside the desktop host. */
export const hasHost = () => typeof window !== "undefined" && Boolean(window.__VOCARO_HOST__);

function bridge(): HostBridge {
  const host = typeof window === "undefined" ? undefined : window.__VOCARO_HOST__;
  if (!host) throw new Error(HOST_UNAVAILABLE);
  return host;
}

/** Invokes a host command; rejects with the host's error text (a string) or an Error outside the host. */
export async function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  return (await bridge().invoke(name, args)) as T;
}

/** Subscribes to a host event; throws an Error outside the host. */
export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

/** A host failure as text for a console line: host errors are plain strings, ours are Errors. */
export function describeError(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export interface AppInfo {
  name: string;
  version: string;
}

export interface UpdateInfo {
  version: string;
  notes?: string;
  date?: string;
}

export const appInfo = () => invoke<AppInfo>(Command.appInfo);

// Window frame: the page draws its own title bar, so these stand in for the system's.
export const windowMinimize = () => invoke<null>(Command.windowMinimize);
export const windowToggleMaximize = () => invoke<null>(Command.windowToggleMaximize);
export const windowClose = () => invoke<null>(Command.windowClose);
export const windowIsMaximized = async () => (await invoke<boolean>(Command.windowIsMaximized)) === true;
export const windowStartDragging = () => invoke<null>(Command.windowStartDragging);
export const onWindowResized = (handler: () => void) => listen<unknown>(HostEvent.windowResized, () => handler());

// The compact call view. The host keeps the full window's geometry from entering until restoring.
export interface WindowPoint {
  x: number;
  y: number;
}
export const windowEnterCompact = (width: number, height: number, at: WindowPoint | null) =>
  invoke<null>(Command.windowEnterCompact, at ? { width, height, x: at.x, y: at.y } : { width, height });
export const windowSetKeepAbove = (above: boolean) => invoke<null>(Command.windowSetKeepAbove, { above });
export const windowRestoreGeometry = () => invoke<null>(Command.windowRestoreGeometry);
export const windowOuterPosition = async (): Promise<WindowPoint | null> => {
  const at = await invoke<unknown>(Command.windowOuterPosition);
  const { x, y } = (at ?? {}) as Partial<WindowPoint>;
  return Number.isInteger(x) && Number.isInteger(y) ? { x: x!, y: y! } : null;
};

// Opener: the host accepts only web, mail and phone links.
export const openUrl = (url: string) => invoke<null>(Command.openUrl, { url });
export const revealPath = (path: string) => invoke<null>(Command.revealPath, { path });

// Process control and updates.
export const appExit = (code?: number) => invoke<null>(Command.appExit, code === undefined ? {} : { code });
export const appRestart = () => invoke<null>(Command.appRestart);
export const appMark = (name: string) => invoke<null>(Command.appMark, { name });
export const updateCheck = () => invoke<UpdateInfo | null>(Command.updateCheck);
export const updateDownloadAndInstall = () => invoke<null>(Command.updateDownloadAndInstall);

// Deep links: the link that launched the app, and links handed over while it runs.
export const deepLinkCurrent = () => invoke<string | null>(Command.deepLinkCurrent);
export const onDeepLink = (handler: (urls: string[]) => void) =>
  listen<unknown>(HostEvent.deepLink, (payload) => {
    if (Array.isArray(payload)) handler(payload.filter((u): u is string => typeof u === "string"));
  });

// The system keyring: one secret text under the app's name; both reject with the host's text when no
// keyring can be reached.
export const secretRead = async () => {
  const value = await invoke<unknown>(Command.secretRead);
  return typeof value === "string" ? value : null;
};
export const secretWrite = async (value: string | null) => {
  await invoke<null>(Command.secretWrite, { value });
};
