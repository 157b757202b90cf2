import "@/i18n";
import i18n from "@/i18n";
import {
  DEFAULT_COMPRESS_SETTINGS,
  DEFAULT_WATERMARK_SETTINGS,
  fileStore,
  settingsStore,
  statsStore,
} from "@/stores";
import { batchStore, IDLE_BATCH } from "@/pages/main/batch";

/** Puts the stores and the language back to a first start. */
export async function resetPageState(): Promise<void> {
  localStorage.clear();
  settingsStore.setState({
    language: "zh-CN",
    theme: "system",
    autoUpdate: true,
    crashReport: true,
    currentPage: "main",
  });
  statsStore.setState({ processedCount: 0, savedBytes: 0 });
  fileStore.setState({
    files: [],
    compressSettings: { ...DEFAULT_COMPRESS_SETTINGS },
    watermarkSettings: structuredClone(DEFAULT_WATERMARK_SETTINGS),
  });
  batchStore.setState({ ...IDLE_BATCH });
  await i18n.changeLanguage("zh-CN");
}
