// Build-time configuration, from Vite env variables (VITE_*) with local defaults. See the README.

const env = import.meta.env;

const text = (value: unknown, fallback = "") =>
  typeof value === "string" && value.trim() !== "" ? value.trim() : fallback;
const withoutTrailingSlash = (url: string) => url.replace(/\/+$/, "");

export const PROVIDER_IDS = ["google-voice", "zoiper", "openphone", "dialpad", "ringcentral"] as const;
export type ProviderId = (typeof PROVIDER_IDS)[number];

export interface ProviderLinks {
  /** The provider's public sign-up or download page. */
  signUp: string;
  /** A referral link, used instead of the sign-up page when set. */
  referral: string;
}

export interface BuildConfig {
  backendUrl: string;
  authUrl: string;
  authAnonKey: string;
  websiteUrl: string;
  providers: Record<ProviderId, ProviderLinks>;
}

const provider = (envName: string, signUp: string): ProviderLinks => ({
  signUp: text(env[`VITE_PROVIDER_${envName}_URL`], signUp),
  referral: text(env[`VITE_PROVIDER_${envName}_REFERRAL`]),
});

export const buildConfig: BuildConfig = {
  backendUrl: withoutTrailingSlash(text(env.VITE_BACKEND_URL, "http://127.0.0.1:8080")),
  authUrl: withoutTrailingSlash(text(env.VITE_AUTH_URL)),
  authAnonKey: text(env.VITE_AUTH_ANON_KEY),
  websiteUrl: withoutTrailingSlash(text(env.VITE_WEBSITE_URL, "https://nimbrel.ai")),
  providers: {
    "google-voice": provider("GOOGLE_VOICE", "https://voice.google.com/"),
    zoiper: provider("ZOIPER", "https://www.zoiper.com/en/voip-softphone/download/current"),
    openphone: provider("OPENPHONE", "https://www.openphone.com/"),
    dialpad: provider("DIALPAD", "https://www.dialpad.com/"),
    ringcentral: provider("RINGCENTRAL", "https://www.ringcentral.com/"),
  },
};

/** An empty anonymous key means local-only mode: no sign-in, no hosted profile. */
export const authConfigured = buildConfig.authAnonKey !== "";

/** A page of the maker's web site, e.g. websitePage("/terms"). */
export const websitePage = (path: string) => `${buildConfig.websiteUrl}${path.startsWith("/") ? path : `/${path}`}`;

/** Where a provider card leads: the referral link, else the sign-up page, else "#". */
export const providerUrl = (id: ProviderId) =>
  buildConfig.providers[id].referral || buildConfig.providers[id].signUp || "#";
