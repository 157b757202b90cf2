import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { settingsStore, type Language } from "@/stores";
import zhCN, { type TextKey } from "./zh-CN";
import enUS from "./en-US";

export type { TextKey };

// The translation function takes only the keys of the text tables.
declare module "i18next" {
  interface CustomTypeOptions {
    defaultNS: "translation";
    resources: { translation: Record<TextKey, string> };
    keySeparator: false;
    nsSeparator: false;
  }
}

const FALLBACK_LANGUAGE: Language = "zh-CN";

// Made once while the page script loads, after the stores have read their saved
// state: the start language is the saved one (an edited entry that holds no text
// starts in the fallback). Keys are flat, dots included.
const savedLanguage = settingsStore.getState().language;

void i18n.use(initReactI18next).init({
  resources: {
    "zh-CN": { translation: zhCN },
    "en-US": { translation: enUS },
  } satisfies Record<Language, { translation: Record<TextKey, string> }>,
  lng: typeof savedLanguage === "string" ? savedLanguage : FALLBACK_LANGUAGE,
  fallbackLng: FALLBACK_LANGUAGE,
  keySeparator: false,
  nsSeparator: false,
  interpolation: { escapeValue: false, prefix: "{{", suffix: "}}" },
  returnNull: false,
});

/** Switches the shown language at once; every translated text re-renders. */
export function changeLanguage(language: Language): void {
  void i18n.changeLanguage(language);
}

export default i18n;
