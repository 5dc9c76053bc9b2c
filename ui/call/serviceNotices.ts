// What the call screen says about the app's own local services: a coach being brought back during a
// call, and a service that cannot start, named with the log file that says why.
import type { LocalServicesStatus } from "../shell/host";
import type { CallNotice } from "./callNotices";
import type { LiveCallData } from "./liveCallStore";

export const COACH_RECONNECTING = "Reconnecting the coach…";
const coachFailed = (log: string) => `The coach couldn't start, so no lines can be suggested. Details are in ${log}.`;
const speechFailed = (log: string) => `Live transcription couldn't start. Details are in ${log}.`;

/** The services' notices, errors first; none with a hosted backend. */
export function serviceNotices(
  status: LocalServicesStatus | null,
  call: Pick<LiveCallData, "status">["status"],
): CallNotice[] {
  if (!status) return [];
  const notices: CallNotice[] = [];
  if (status.coach.state === "failed")
    notices.push({ id: "coach-failed", tone: "error", text: coachFailed(status.logFile) });
  if (status.speech.state === "failed")
    notices.push({ id: "speech-failed", tone: "error", text: speechFailed(status.logFile) });
  const inCall = call === "listening" || call === "connecting";
  if (inCall && status.coach.state === "restarting")
    notices.push({ id: "coach-reconnecting", tone: "warning", text: COACH_RECONNECTING });
  return notices;
}
