import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./theme/tokens.css";
import "./theme/components.css";
import "./shell/shell.css";
// Importing the root imports the persisted stores, which restore themselves from local storage on creation:
// they hold their saved values before the first screen is chosen.
import { App } from "./shell/App";
import { appMark } from "./shell/host";
import { updateAtStart } from "./shell/update";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
void updateAtStart();
// The frame after the first one has been painted: the host's start-up trace measures to here.
requestAnimationFrame(() => setTimeout(() => appMark("first-paint").catch(() => {})));
