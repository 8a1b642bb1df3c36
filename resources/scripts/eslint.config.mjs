// The scripts the program runs in pages and the script of kw52-snap's HTML
// report: plain scripts (no modules) for browser engines. scripts/lint runs
// it from resources/.
import js from "@eslint/js";
import globals from "globals";

export default [
  {
    files: ["**/*.js"],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: "latest",
      sourceType: "script",
      globals: globals.browser,
    },
    rules: {
      ...js.configs.recommended.rules,
      // A script that tries something the page may refuse often has no use
      // for what was thrown.
      "no-unused-vars": ["error", { caughtErrors: "none" }],
    },
  },
];
