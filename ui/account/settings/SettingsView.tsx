// The Settings view: audio devices, coaching preferences, the history on this device, and further help.
import { useCallback, useEffect, useRef, useState } from "react";
import { appInfo, clearCalls } from "../../shell/host";
import { go } from "../../shell/navigation";
import { openExternal } from "../../shell/opener";
import { websitePage } from "../../shell/buildConfig";
import { InlineConfirm, LinkRow, PageHeader, SectionCard, SettingRow, Switch, TextButton } from "../../theme";
import { useDevices, usePreferences } from "../preferences";
import {
  deviceOptions,
  loadAudioDevices,
  optionValue,
  storedName,
  type AudioDevice,
  type AudioDeviceList,
} from "./devices";
import { AudioCheck } from "./AudioCheck";
import "./settings.css";

const LAUNCHER_HINT = " (Run the app via the desktop launcher, not a browser.)";

export function SettingsView() {
  return (
    <div className="vo-settings">
      <PageHeader
        eyebrow="Workspace"
        title="Settings"
        subtitle="Tune how Vocaro listens and coaches. Changes apply to your next call."
      />
      <AudioCard />
      <CoachingCard />
      <SectionCard title="Data">
        <SettingRow
          label="Call history"
          hint="Your calls are saved only on this device. Audio is never stored."
          control={<ClearHistory />}
        />
      </SectionCard>
      <SectionCard title="More" bodyClassName="vo-settings-links">
        <LinkRow
          label="How calls work"
          hint="Set up a softphone so Vocaro can hear both sides."
          action={() => go("calls-info")}
        />
        <LinkRow
          label="Help & support"
          hint="Guides and contact."
          external
          last
          action={() => void openExternal(websitePage("/help"))}
        />
      </SectionCard>
      <VersionFooter />
    </div>
  );
}

/** The two device lists and a live test of both; Settings shows it, and so does the last onboarding step. */
export function AudioCard() {
  const [devices, setDevices] = useState<AudioDeviceList | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const micDevice = useDevices((s) => s.micDevice);
  const systemDevice = useDevices((s) => s.systemDevice);
  // Only the latest listing may land: a slow answer must not overwrite a newer refresh.
  const latest = useRef(0);

  const refresh = useCallback(async () => {
    const ticket = ++latest.current;
    setFailure(null);
    try {
      const list = await loadAudioDevices();
      if (ticket === latest.current) setDevices(list);
    } catch (err) {
      if (ticket === latest.current) setFailure((err as Error).message);
    }
  }, []);

  useEffect(() => {
    void refresh();
    const tickets = latest;
    return () => {
      // Leaving: whatever listing is still on its way lands nowhere.
      tickets.current++;
    };
  }, [refresh]);

  return (
    <SectionCard title="Audio" headerAction={<TextButton onClick={() => void refresh()}>Refresh</TextButton>}>
      <SettingRow
        label="Microphone (you)"
        hint="The input we transcribe as your side of the call. Pick your headset mic."
        control={
          <DeviceSelect
            label="Microphone (you)"
            devices={devices?.inputs ?? null}
            stored={micDevice}
            onChoose={useDevices.getState().setMicDevice}
          />
        }
      />
      <SettingRow
        label="System audio (prospect)"
        hint="How we hear the prospect. Pick the speaker/headset your call plays through."
        control={
          <DeviceSelect
            label="System audio (prospect)"
            devices={devices?.outputs ?? null}
            stored={systemDevice}
            onChoose={useDevices.getState().setSystemDevice}
          />
        }
      />
      {failure !== null && (
        <p className="vo-settings-error" role="alert">
          {failure}
          {LAUNCHER_HINT}
        </p>
      )}
      <div className="vo-audio-check-block">
        <p className="vo-audio-check-hint">
          Speak, then play a test sound on the call speaker: both meters should move.
        </p>
        <AudioCheck />
      </div>
    </SectionCard>
  );
}

interface DeviceSelectProps {
  label: string;
  devices: AudioDevice[] | null;
  stored: string | null;
  onChoose: (name: string | null) => void;
}

function DeviceSelect({ label, devices, stored, onChoose }: DeviceSelectProps) {
  return (
    <select
      className="vo-field vo-focus vo-device-select"
      aria-label={label}
      value={optionValue(stored)}
      onChange={(e) => onChoose(storedName(e.target.value))}
    >
      {deviceOptions(devices, stored).map((o, i) => (
        <option key={i} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function CoachingCard() {
  const s = usePreferences();
  return (
    <SectionCard title="Coaching & alerts">
      <SettingRow
        label="Show rationale"
        hint="Display the technique label under each suggested line."
        control={<Switch label="Show rationale" on={s.showRationale} onChange={s.setShowRationale} />}
      />
      <SettingRow
        label="Post-call recap"
        hint="Prompt me to log the outcome when a call ends."
        control={<Switch label="Post-call recap" on={s.postCallRecap} onChange={s.setPostCallRecap} />}
      />
      <SettingRow
        label="Start calls in compact view"
        hint="Shrink to a small panel that stays above your other windows once a call is live."
        control={<Switch label="Start calls in compact view" on={s.startCompact} onChange={s.setStartCompact} />}
      />
      <SettingRow
        label="Sounds"
        hint="Play a soft chime when a new cue arrives."
        control={<Switch label="Cue sound" on={s.soundOnCue} onChange={s.setSoundOnCue} />}
      />
    </SectionCard>
  );
}

type ClearState = "idle" | "confirm" | "clearing" | "done";

function ClearHistory() {
  const [state, setState] = useState<ClearState>("idle");
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const clear = async () => {
    setState("clearing");
    try {
      await clearCalls();
      if (shown.current) setState("done");
    } catch (err) {
      // A failure shows nothing: the control returns to where it started.
      console.warn("[settings] clear_calls failed:", err);
      if (shown.current) setState("idle");
    }
  };

  if (state === "done") {
    return (
      <span className="vo-settings-success" role="status">
        History cleared
      </span>
    );
  }
  return (
    <InlineConfirm
      confirming={state !== "idle"}
      busy={state === "clearing"}
      label="Clear all saved calls?"
      className="vo-settings-confirm"
      confirmLabel="Clear all"
      confirmClassName="vo-danger"
      onAsk={() => setState("confirm")}
      onConfirm={() => void clear()}
      onCancel={() => setState("idle")}
      trigger={(trigger) => (
        <TextButton className="vo-danger" {...trigger}>
          Clear history
        </TextButton>
      )}
    />
  );
}

function VersionFooter() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let shown = true;
    appInfo().then(
      (info) => {
        if (shown && typeof info?.version === "string" && info.version) setVersion(info.version);
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);
  return (
    <p className="vo-settings-footer">
      Vocaro {version ? `v${version}` : "desktop"} · Your audio is processed live and never stored without your say-so.
    </p>
  );
}
