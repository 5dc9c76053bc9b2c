// Call-side screens the shell routes to. Placeholders until their features land.
import { PageHeader } from "../theme";

export function CallScreen() {
  return <PageHeader eyebrow="Call" title="Call" />;
}

export { HistoryScreen } from "./history/HistoryScreen";
