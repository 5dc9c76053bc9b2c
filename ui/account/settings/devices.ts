// The audio device lists as the Audio card and the call screen load them, and the options of a device select.
import { listAudioDevices, type AudioDevice, type AudioDeviceList } from "../../shell/host";

export type { AudioDevice, AudioDeviceList };

export const LIST_FAILED = "Couldn't list audio devices.";

/** Asks the host for its devices; rejects with the text the Audio card shows. */
export async function loadAudioDevices(): Promise<AudioDeviceList> {
  try {
    return await listAudioDevices();
  } catch (err) {
    // Host failures are plain text and stay behind the fixed message; our own errors (no host) say why.
    throw err instanceof Error ? err : new Error(LIST_FAILED);
  }
}

/** The option value standing for "no choice": the system default. No device name holds a NUL. */
export const SYSTEM_DEFAULT = "\u0000default";

export interface DeviceOption {
  value: string;
  label: string;
}

/** Options for one list and the stored name; `devices` is null until the list has loaded. */
export function deviceOptions(devices: readonly AudioDevice[] | null, stored: string | null): DeviceOption[] {
  const list = devices ?? [];
  const options: DeviceOption[] = [
    { value: SYSTEM_DEFAULT, label: list.length === 0 ? "System default (no devices found)" : "System default" },
    ...list.map((d) => ({ value: d.name, label: d.is_default ? `${d.name} — default` : d.name })),
  ];
  // An unplugged device stays chosen, so plugging it back in needs no visit to Settings.
  if (stored !== null && !list.some((d) => d.name === stored)) {
    options.push({ value: stored, label: `${stored} (not connected)` });
  }
  return options;
}

export const optionValue = (stored: string | null) => stored ?? SYSTEM_DEFAULT;
export const storedName = (value: string) => (value === SYSTEM_DEFAULT ? null : value);
