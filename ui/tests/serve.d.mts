export const CSP: string;
export function csp(backendUrl?: string): string;
export function serve(
  dir: string,
  port?: number,
  backendUrl?: string,
): Promise<{ url: string; close: () => Promise<void> }>;
