import { afterEach, describe, expect, it, vi } from "vitest";

async function load(env: Record<string, string>) {
  vi.resetModules();
  for (const [k, v] of Object.entries(env)) vi.stubEnv(k, v);
  return import("./buildConfig");
}

afterEach(() => vi.unstubAllEnvs());

describe("build-time configuration", () => {
  it("fall back to the local defaults: local backend, local-only mode", async () => {
    const s = await load({ VITE_BACKEND_URL: "", VITE_AUTH_ANON_KEY: "  ", VITE_WEBSITE_URL: "" });
    expect(s.buildConfig.backendUrl).toBe("http://127.0.0.1:8080");
    expect(s.authConfigured).toBe(false);
    expect(s.websitePage("/terms")).toBe("https://nimbrel.ai/terms");
  });

  it("take given values, without trailing slashes, and an anonymous key switches auth on", async () => {
    const s = await load({
      VITE_BACKEND_URL: "https://coach.example.com/",
      VITE_AUTH_ANON_KEY: "eyJ.a.b",
      VITE_WEBSITE_URL: "https://vocaro.example/",
    });
    expect(s.buildConfig.backendUrl).toBe("https://coach.example.com");
    expect(s.authConfigured).toBe(true);
    expect(s.websitePage("help")).toBe("https://vocaro.example/help");
  });

  it.each([
    { env: { VITE_PROVIDER_ZOIPER_REFERRAL: "https://ref.example/z" }, want: "https://ref.example/z" },
    { env: { VITE_PROVIDER_ZOIPER_URL: "https://zoiper.example/" }, want: "https://zoiper.example/" },
    { env: {}, want: "https://www.zoiper.com/en/voip-softphone/download/current" },
  ] as { env: Record<string, string>; want: string }[])(
    "lead a provider card to the referral link, else the sign-up page ($want)",
    async ({ env, want }) => {
      const s = await load(env);
      expect(s.providerUrl("zoiper")).toBe(want);
    },
  );
});
