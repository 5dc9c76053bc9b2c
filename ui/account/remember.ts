// The one session store of this process, shared by the auth client and the remember toggle. Inside the
// desktop host a remembered session goes to the system keyring through the host, when there is one.
import { hasHost, secretRead, secretWrite } from "../shell/host";
import { createSessionStorage } from "./sessionStorage";

const store = createSessionStorage(undefined, hasHost() ? { read: secretRead, write: secretWrite } : null);

export const sessionAdapter = store.adapter;
/** Whether the session outlives this run (the remember flag, on unless it reads "false"). */
export const isRemembered = store.remembered;
/** Run the moment the toggle flips: moves the session between its remembered place and memory. */
export const setRemembered = store.setRemembered;
