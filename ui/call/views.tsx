// Call-side screens the shell routes to.
export { CallScreen } from "./CallScreen";

export { HistoryScreen } from "./history/HistoryScreen";
