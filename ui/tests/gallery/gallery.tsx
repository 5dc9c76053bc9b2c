import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../theme/tokens.css";
import "../../theme/components.css";
import {
  Badge,
  ChatBubble,
  CheckboxRow,
  EmptyValue,
  Icon,
  ICON_NAMES,
  LinkRow,
  Logo,
  Metric,
  Modal,
  PageHeader,
  PrimaryButton,
  ProgressDots,
  SecondaryButton,
  SectionCard,
  SettingRow,
  Spinner,
  StatusDot,
  Switch,
  TextButton,
  TypingIndicator,
  ValueChip,
  type Tone,
} from "../../theme";

const TONES: Tone[] = ["cyan", "success", "warning", "error", "info", "violet", "neutral"];

function Gallery() {
  const [on, setOn] = useState(true);
  const [checked, setChecked] = useState(true);
  const [modal, setModal] = useState(new URLSearchParams(location.search).has("modal"));
  return (
    <div style={{ padding: 32, display: "grid", gap: 24, maxWidth: 980, height: "100vh", overflow: "auto" }}>
      <PageHeader
        eyebrow="Gallery"
        title="Shared components"
        subtitle="Every building block of the screens, in its states."
        actions={<SecondaryButton>Action</SecondaryButton>}
      />
      <div style={{ display: "flex", gap: 12, alignItems: "center", flexWrap: "wrap" }}>
        <PrimaryButton>Start Call</PrimaryButton>
        <PrimaryButton disabled>Disabled</PrimaryButton>
        <SecondaryButton>Secondary</SecondaryButton>
        <TextButton>Text button</TextButton>
        <TextButton style={{ color: "var(--color-error)" }}>Delete</TextButton>
        <Spinner />
        <Logo />
      </div>
      <div style={{ display: "flex", gap: 14, color: "var(--color-neutral-8)", flexWrap: "wrap" }}>
        {ICON_NAMES.map((name) => (
          <span key={name} title={name}>
            <Icon name={name} size={24} />
          </span>
        ))}
      </div>
      <div style={{ display: "flex", gap: 10, alignItems: "center", flexWrap: "wrap" }}>
        {TONES.map((tone) => (
          <Badge key={tone} tone={tone}>
            {tone}
          </Badge>
        ))}
        {TONES.map((tone) => (
          <StatusDot key={tone} tone={tone} pulse={tone === "cyan"} />
        ))}
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 20 }}>
        <SectionCard title="Audio" caption="Live" captionTone="cyan" accent>
          <SettingRow label="Microphone" hint="What you say" control={<ValueChip>Built-in Microphone</ValueChip>} />
          <SettingRow
            label="Coaching chime"
            hint="A soft tone"
            control={<Switch on={on} onChange={setOn} label="Chime" />}
          />
          <SettingRow label="Disabled" control={<Switch on={false} disabled label="Off" />} />
          <LinkRow label="Help center" hint="Opens in your browser" external action={() => {}} />
          <LinkRow label="How calls work" action={() => {}} last />
        </SectionCard>
        <SectionCard title="Context" headerAction={<TextButton>Edit</TextButton>}>
          <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 16 }}>
            <Metric label="Business">Acme Roofing</Metric>
            <Metric label="Contact">
              <EmptyValue />
            </Metric>
            <Metric label="Concern">
              <StatusDot tone="warning" /> Guarded
            </Metric>
            <Metric label="Stage">
              <EmptyValue wide />
            </Metric>
          </div>
          <CheckboxRow
            checked={checked}
            onChange={setChecked}
            label="Remember me on this device"
            hint="Stay signed in"
          />
          <ValueChip mono>wss://api.example/v1/listen</ValueChip>
        </SectionCard>
      </div>
      <div className="vo-card" style={{ padding: 20, display: "grid", gap: 10, maxWidth: 560 }}>
        <ChatBubble from="assistant">Hi! I'm Ruvi. What do you sell?{"\n"}Two lines here.</ChatBubble>
        <ChatBubble from="user">Roofing for homeowners.</ChatBubble>
        <TypingIndicator />
        <ProgressDots total={5} current={2} />
      </div>
      <div className="vo-inset" style={{ padding: 16 }}>
        <div className="vo-large-title">Large title</div>
        <div className="vo-h1">Heading one</div>
        <div className="vo-h2">Heading two</div>
        <div className="vo-h3">Heading three</div>
        <div className="vo-display" style={{ fontSize: 32 }}>
          Display 1234
        </div>
        <div className="vo-label">Label</div>
        <div className="vo-caption">Caption text</div>
      </div>
      <div className="vo-material" style={{ padding: 16 }}>
        Material panel
      </div>
      <PrimaryButton onClick={() => setModal(true)}>Open dialog</PrimaryButton>
      {modal && (
        <Modal label="Example dialog" onEscape={() => setModal(false)}>
          <div className="vo-card" style={{ padding: 24, width: 420 }}>
            <h2 className="vo-h2" style={{ marginTop: 0 }}>
              Example dialog
            </h2>
            <p>Lies over the whole window.</p>
            <PrimaryButton onClick={() => setModal(false)}>Close</PrimaryButton>
          </div>
        </Modal>
      )}
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Gallery />
  </StrictMode>,
);
