import { describe, expect, it } from "vitest";
import type { LocalServicesStatus } from "../shell/host";
import { serviceNotices } from "./serviceNotices";

const LOG = "/home/sam/.local/share/ai.nimbrel.vocaro/logs/services.log";
const status = (coach: string, speech = "ready"): LocalServicesStatus =>
  ({
    backendUrl: "http://127.0.0.1:43817",
    key: "k",
    coach: { state: coach, detail: "" },
    speech: { state: speech, detail: "" },
    logFile: LOG,
  }) as LocalServicesStatus;

describe("what the call screen says about the app's own services", () => {
  const cases = [
    { name: "all serving: nothing", status: status("ready"), call: "listening", shown: [] },
    { name: "a hosted backend: nothing", status: null, call: "listening", shown: [] },
    {
      name: "the coach coming back during a call",
      status: status("restarting"),
      call: "listening",
      shown: ["Reconnecting the coach…"],
    },
    {
      name: "the coach coming back with no call: nothing to interrupt",
      status: status("restarting"),
      call: "idle",
      shown: [],
    },
    {
      name: "a coach that cannot start, before any call",
      status: status("failed"),
      call: "idle",
      shown: [`The coach couldn't start, so no lines can be suggested. Details are in ${LOG}.`],
    },
    {
      name: "a speech service that cannot start, during a call",
      status: status("ready", "failed"),
      call: "listening",
      shown: [`Live transcription couldn't start. Details are in ${LOG}.`],
    },
  ] as const;
  for (const c of cases) {
    it(c.name, () => {
      expect(serviceNotices(c.status, c.call).map((n) => n.text)).toEqual(c.shown);
    });
  }
});
