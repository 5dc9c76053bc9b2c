// The one session store of this process, shared by the auth client and the remember toggle.
import { createSessionStorage } from "./sessionStorage";

const store = createSessionStorage();

export const sessionAdapter = store.adapter;
/** Whether the session outlives this run (the remember flag, on unless it reads "false"). */
export const isRemembered = store.remembered;
/** Run the moment the toggle flips: moves the session between local storage and memory. */
export const setRemembered = store.setRemembered;
