import { createStore } from "zustand/vanilla";
import { persist } from "zustand/middleware";
import { useStore } from "zustand";
import { savedStoreOptions } from "./persistence";

export interface StatsState {
  processedCount: number;
  savedBytes: number;
  addProcessed: () => void;
  addSaved: (bytes: number) => void;
}

/** Running statistics over all runs; saved under "app-stats". */
export const statsStore = createStore<StatsState>()(
  persist(
    (set, get) => ({
      processedCount: 0,
      savedBytes: 0,
      addProcessed: () => set({ processedCount: get().processedCount + 1 }),
      addSaved: (bytes) => set({ savedBytes: get().savedBytes + bytes }),
    }),
    savedStoreOptions<StatsState>("app-stats"),
  ),
);

export function useStatsStore<T>(selector: (state: StatsState) => T): T {
  return useStore(statsStore, selector);
}
