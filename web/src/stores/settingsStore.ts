import { createStore } from "zustand/vanilla";
import { persist } from "zustand/middleware";
import { useStore } from "zustand";
import { savedStoreOptions } from "./persistence";

export type Language = "zh-CN" | "en-US";
export type Theme = "system" | "light" | "dark";
export type PageId = "main" | "compress" | "settings" | "watermark" | "benchmark";

/**
 * The page writes only the listed values. A saved entry is laid over the
 * defaults unchecked, though, so an edited one may bring any other value; its
 * readers fall back (the queue page, the light look, the Chinese texts, no
 * choice marked on the settings page).
 */
export interface SettingsState {
  language: Language;
  theme: Theme;
  autoUpdate: boolean;
  crashReport: boolean;
  currentPage: PageId;
  setLanguage: (language: Language) => void;
  setTheme: (theme: Theme) => void;
  setAutoUpdate: (value: boolean) => void;
  setCrashReport: (value: boolean) => void;
  setCurrentPage: (page: PageId) => void;
}

/** General settings and the page shown; saved under "app-settings". */
export const settingsStore = createStore<SettingsState>()(
  persist(
    (set) => ({
      language: "zh-CN",
      theme: "system",
      autoUpdate: true,
      crashReport: true,
      currentPage: "main",
      setLanguage: (language) => set({ language }),
      setTheme: (theme) => set({ theme }),
      setAutoUpdate: (autoUpdate) => set({ autoUpdate }),
      setCrashReport: (crashReport) => set({ crashReport }),
      setCurrentPage: (currentPage) => set({ currentPage }),
    }),
    savedStoreOptions<SettingsState>("app-settings"),
  ),
);

export function useSettingsStore<T>(selector: (state: SettingsState) => T): T {
  return useStore(settingsStore, selector);
}
