// The page's lint: ESLint's and typescript-eslint's recommended rules and the
// React hooks rules. Syntax only, without type information, so that it stays
// fast enough to run before every test run; tsc checks the types.
import { defineConfig, globalIgnores } from "eslint/config";
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default defineConfig(
  globalIgnores(["dist/", "dist.new/"]),
  {
    files: ["**/*.{js,ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs.flat.recommended],
  },
);
