/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_BACKEND_URL?: string;
  readonly VITE_AUTH_URL?: string;
  readonly VITE_AUTH_ANON_KEY?: string;
  readonly VITE_WEBSITE_URL?: string;
  readonly [key: `VITE_PROVIDER_${string}`]: string | undefined;
}
