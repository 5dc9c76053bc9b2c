import { fileURLToPath } from "node:url";
import { serve } from "../serve.mjs";

// Serves ui/dist on a free loopback port unless a target page was given; workers read the address from
// the environment, which they inherit from here.
export default async function globalSetup() {
  if (process.env.VOCARO_E2E_URL) return;
  const dist = process.env.VOCARO_E2E_DIST ?? fileURLToPath(new URL("../../dist", import.meta.url));
  const server = await serve(dist);
  process.env.VOCARO_E2E_URL = server.url;
  return () => server.close();
}
