// What the native host injects into the page: two untyped calls. Only shell/host.ts uses it (and the fake
// host of the tests, which stands in for it); this file imports nothing so the fake can be built alone.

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
