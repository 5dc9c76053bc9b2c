import { useEffect, useState } from "react";
import { appInfo, type AppInfo } from "./host";

type Probe = { state: "asking" } | { state: "ok"; info: AppInfo } | { state: "failed"; reason: string };

export function App() {
  const [probe, setProbe] = useState<Probe>({ state: "asking" });

  useEffect(() => {
    let live = true;
    appInfo().then(
      (info) => live && setProbe({ state: "ok", info }),
      (err: unknown) => live && setProbe({ state: "failed", reason: err instanceof Error ? err.message : String(err) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main style={{ color: "#e8eaf0", fontFamily: "system-ui, sans-serif", padding: 32 }}>
      <h1>Vocaro</h1>
      {probe.state === "asking" && <p role="status">Asking the host…</p>}
      {probe.state === "ok" && (
        <p role="status">
          {probe.info.name} {probe.info.version}
        </p>
      )}
      {probe.state === "failed" && <p role="alert">{probe.reason}</p>}
    </main>
  );
}
