// Lint rules for ui/. The tools live in lint/ (their own package: the TypeScript parser needs the
// JavaScript compiler API, which the native compiler of the build does not have); run them with
// `npx --prefix lint eslint .` after `npm ci --prefix lint`, or through scripts/tests.d/00-style.sh.
import { createRequire } from "node:module";

const require = createRequire(new URL("./lint/package.json", import.meta.url));
const js = require("@eslint/js");
const globals = require("globals");
const reactHooks = require("eslint-plugin-react-hooks");
const tseslint = require("typescript-eslint");

export default tseslint.config(
  { ignores: ["dist/**", "lint/**", "node_modules/**", "public/**", "test-results/**", "playwright-report/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // Unused names are the compiler's job (noUnusedLocals); a leading underscore marks one kept on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["**/*.{js,mjs}", "tests/**/*.ts", "playwright.config.ts", "vite.config.ts", "tests/gallery/vite.config.ts"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // Playwright fixtures take what they need as an object pattern (often empty) and hand over with `use`.
    files: ["tests/e2e/**/*.ts"],
    rules: { "no-empty-pattern": "off", "react-hooks/rules-of-hooks": "off" },
  },
);
