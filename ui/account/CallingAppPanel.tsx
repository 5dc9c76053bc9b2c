import type { ReactNode } from "react";
import { openExternal } from "../shell/opener";
import { providerUrl, type ProviderId } from "../shell/buildConfig";
import { Badge, useListEntrance } from "../theme";

interface Provider {
  id: ProviderId;
  name: string;
  pricing: "Free" | "Free + Paid" | "Paid";
  recommended: boolean;
  blurb: string;
}

export const PROVIDERS: Provider[] = [
  {
    id: "google-voice",
    name: "Google Voice",
    pricing: "Free",
    recommended: true,
    blurb: "Free phone number that works right in your browser. The easiest place to start.",
  },
  {
    id: "zoiper",
    name: "Zoiper",
    pricing: "Free + Paid",
    recommended: false,
    blurb: "A free calling app for your computer. Good if you already have an internet calling number.",
  },
  {
    id: "openphone",
    name: "OpenPhone",
    pricing: "Paid",
    recommended: false,
    blurb: "A modern business phone line with a clean desktop app. Cheap monthly plans.",
  },
  {
    id: "dialpad",
    name: "Dialpad",
    pricing: "Paid",
    recommended: false,
    blurb: "Business calling with built-in AI features and a polished desktop app.",
  },
  {
    id: "ringcentral",
    name: "RingCentral",
    pricing: "Paid",
    recommended: false,
    blurb: "A well-known, full-featured business phone system with a desktop app.",
  },
];

function ProviderCard({ provider }: { provider: Provider }) {
  return (
    <button
      type="button"
      className="vo-provider vo-focus"
      onClick={() => void openExternal(providerUrl(provider.id), { fallback: true })}
    >
      <span className="vo-provider-letter" aria-hidden="true">
        {provider.name[0]}
      </span>
      <span className="vo-provider-body">
        <span className="vo-provider-head">
          <span className="vo-h3">{provider.name}</span>
          <Badge tone={provider.pricing === "Paid" ? "warning" : "success"}>{provider.pricing}</Badge>
          {provider.recommended && <Badge tone="cyan">Easiest start</Badge>}
        </span>
        <span className="vo-provider-blurb">{provider.blurb}</span>
      </span>
      <span className="vo-provider-arrow" aria-hidden="true">
        ↗
      </span>
    </button>
  );
}

/** How to take calls so both sides are heard, with the calling apps to pick from. */
export function CallingAppPanel({ footer }: { footer?: ReactNode }) {
  const list = useListEntrance<HTMLDivElement>("listRise");
  return (
    <div className="vo-calls-panel">
      <div className="vo-eyebrow">One quick thing</div>
      <h1 className="vo-large-title vo-title">How you'll take calls</h1>
      <div className="vo-inset vo-calls-explainer">
        <p>
          To coach you live, Vocaro needs to hear <span className="vo-bright">both sides</span> of the call. The easiest
          way is to make your calls through a <span className="vo-bright">calling app on your computer</span> (a
          “softphone”), instead of your cell phone.
        </p>
        <p>
          When the call plays through your computer, Vocaro hears the prospect and your mic hears you — so it always
          knows who said what and can feed you the right line at the right moment.
        </p>
        <p className="vo-bright">
          Pick a provider below, create a free or paid account, and you'll get a number to call from. New to this? Start
          with Google Voice.
        </p>
      </div>
      <div ref={list} className="vo-providers">
        {PROVIDERS.map((p) => (
          <ProviderCard key={p.id} provider={p} />
        ))}
      </div>
      <p className="vo-footnote">
        Opens in your browser. You can set this up now or come back anytime from Settings → Call setup.
      </p>
      {footer}
    </div>
  );
}
