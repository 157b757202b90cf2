import { createStore } from "zustand/vanilla";
import { persist } from "zustand/middleware";
import { useStore } from "zustand";
import { savedStoreOptions } from "./persistence";

export type Language = "zh-CN" | "en-US";
export type Theme = "system" | "light" | "dark";
export type PageId = "main" | "compress" | "settings" | "watermark" | "benchmark";

export interface SettingsState {
  language: string;
  theme: string;
  autoUpdate: boolean;
  crashReport: boolean;
  currentPage: string;
  setLanguage: (language: string) => void;
  setTheme: (theme: string) => void;
  setAutoUpdate: (value: boolean) => void;
  setCrashReport: (value: boolean) => void;
  setCurrentPage: (page: string) => void;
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
