import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export type FileStatus = "pending" | "processing" | "completed" | "error";

export interface QueuedImage {
  id: string;
  name: string;
  path: string;
  size: number;
  status: FileStatus;
  /** An object URL of the file's bytes, or "" when the file could not be read. */
  thumbnail: string;
  /** ISO 8601 UTC time the status last became "completed". */
  completedAt?: string;
  outputPath?: string;
  compressedSize?: number;
}

export interface CompressSettings {
  quality: number;
  width?: number;
  height?: number;
  keepRatio: boolean;
  format: string;
  outputPath: string;
  suffix: string;
  overwrite: boolean;
  resizeAlgorithm: string;
}

export interface WatermarkSettings {
  type: string;
  text: { content: string; font: string; size: number; color: string; opacity: number };
  image: { path: string; scale: number; opacity: number };
  position: string;
  rotation: number;
  margin: number;
}

export interface FileState {
  files: QueuedImage[];
  compressSettings: CompressSettings;
  watermarkSettings: WatermarkSettings;
  addFiles: (files: QueuedImage[]) => void;
  removeFile: (id: string) => void;
  updateFileStatus: (id: string, status: FileStatus) => void;
  updateFileOutputPath: (id: string, outputPath: string) => void;
  updateFileCompressedSize: (id: string, compressedSize: number) => void;
  updateCompressSettings: (settings: Partial<CompressSettings>) => void;
  updateWatermarkSettings: (settings: Partial<WatermarkSettings>) => void;
}

export const DEFAULT_COMPRESS_SETTINGS: CompressSettings = {
  quality: 80,
  keepRatio: true,
  format: "original",
  outputPath: "",
  suffix: "_compressed",
  overwrite: false,
  resizeAlgorithm: "bilinear",
};

export const DEFAULT_WATERMARK_SETTINGS: WatermarkSettings = {
  type: "text",
  text: { content: "", font: "Arial", size: 24, color: "#000000", opacity: 50 },
  image: { path: "", scale: 50, opacity: 50 },
  position: "bottomRight",
  rotation: 0,
  margin: 20,
};

/** Lays fields over an object; a field given as undefined becomes absent. */
function overlay<T extends object>(current: T, changes: Partial<T>): T {
  const next: Record<string, unknown> = { ...current, ...changes };
  for (const key of Object.keys(next)) if (next[key] === undefined) delete next[key];
  return next as T;
}

/** The image queue and the compression and watermark settings; page memory only. */
export const fileStore = createStore<FileState>()((set) => {
  const updateEntries = (id: string, change: (file: QueuedImage) => QueuedImage) =>
    set((state) => ({ files: state.files.map((f) => (f.id === id ? change(f) : f)) }));
  return {
    files: [],
    compressSettings: { ...DEFAULT_COMPRESS_SETTINGS },
    watermarkSettings: structuredClone(DEFAULT_WATERMARK_SETTINGS),
    addFiles: (files) => set((state) => ({ files: [...state.files, ...files] })),
    removeFile: (id) => set((state) => ({ files: state.files.filter((f) => f.id !== id) })),
    updateFileStatus: (id, status) =>
      updateEntries(id, (f) =>
        status === "completed"
          ? { ...f, status, completedAt: new Date().toISOString() }
          : { ...f, status },
      ),
    updateFileOutputPath: (id, outputPath) => updateEntries(id, (f) => ({ ...f, outputPath })),
    updateFileCompressedSize: (id, compressedSize) =>
      updateEntries(id, (f) => ({ ...f, compressedSize })),
    updateCompressSettings: (settings) =>
      set((state) => ({ compressSettings: overlay(state.compressSettings, settings) })),
    updateWatermarkSettings: (settings) =>
      set((state) => ({ watermarkSettings: { ...state.watermarkSettings, ...settings } })),
  };
});

export function useFileStore<T>(selector: (state: FileState) => T): T {
  return useStore(fileStore, selector);
}
