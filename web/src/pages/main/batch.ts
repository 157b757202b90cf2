import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { fileStore, statsStore, type CompressSettings, type QueuedImage } from "@/stores";
import { errorText, log } from "@/lib/activityLog";
import {
  batchCompressImages,
  type BatchCompressItem,
  type BatchCompressResult,
  type CompressOptions,
  type CompressResult,
} from "@/lib/commands";
import { formatOneDecimal } from "@/lib/format";

export interface BatchProgress {
  current: number;
  total: number;
}

export interface BatchState {
  /** A batch is waiting for its reply. */
  compressing: boolean;
  /** What the progress panel shows while it waits. */
  progress: BatchProgress;
}

export const IDLE_BATCH: BatchState = { compressing: false, progress: { current: 0, total: 0 } };

/**
 * The running batch, for the whole page load (memory only): the queue page
 * may be left and shown again while a batch runs, and the new showing must
 * still see it running, show its progress and keep Start disabled.
 */
export const batchStore = createStore<BatchState>()(() => ({ ...IDLE_BATCH }));

export function useBatchStore<T>(selector: (state: BatchState) => T): T {
  return useStore(batchStore, selector);
}

/** The estimate assumes this long per file; the timer ticks every 100 ms. */
const ESTIMATE_MS_PER_FILE = 200;
const ESTIMATE_TICK_MS = 100;

/** The items and options of one batch_compress_images call. */
function buildBatchRequest(
  batch: QueuedImage[],
  settings: CompressSettings,
): { items: BatchCompressItem[]; options: CompressOptions } {
  const outputPath = settings.outputPath ? settings.outputPath : "";
  return {
    items: batch.map((f) => ({ inputPath: f.path, outputPath })),
    // An unset width or height stays undefined and is left out of the JSON.
    options: {
      quality: settings.quality,
      width: settings.width,
      height: settings.height,
      keep_ratio: settings.keepRatio,
      format: settings.format,
      suffix: settings.suffix,
      overwrite: settings.overwrite,
      resize_algorithm: settings.resizeAlgorithm,
    },
  };
}

/** The saving of one result in percent, one decimal; 0.0 for an empty input. */
function savingPercent(result: CompressResult): string {
  if (!result.original_size) return formatOneDecimal(0);
  return formatOneDecimal((1 - result.compressed_size / result.original_size) * 100);
}

/**
 * Sends every queued file that is not completed in one batch and applies the
 * reply, matching result i to batch entry i. onProgress receives the estimate
 * while the call runs.
 */
export async function runBatch(onProgress: (progress: BatchProgress) => void): Promise<void> {
  const { files, compressSettings } = fileStore.getState();
  const batch = files.filter((f) => f.status !== "completed");
  const n = batch.length;
  onProgress({ current: 0, total: n });
  log("info", `开始压缩 ${n} 个文件...`);
  log("info", `压缩质量: ${compressSettings.quality}%, 格式: ${compressSettings.format}`);

  const request = buildBatchRequest(batch, compressSettings);
  for (const f of batch) fileStore.getState().updateFileStatus(f.id, "processing");

  // Counts up half a file per tick and waits half a file short of the end.
  let k = 0;
  const perTick = ESTIMATE_TICK_MS / ESTIMATE_MS_PER_FILE;
  const timer =
    n > 0
      ? setInterval(() => {
          k += perTick;
          if (k >= n) k = n - 0.5;
          onProgress({ current: Math.floor(k), total: n });
        }, ESTIMATE_TICK_MS)
      : undefined;

  let reply: BatchCompressResult;
  try {
    reply = await batchCompressImages(request.items, request.options);
  } catch (error) {
    clearInterval(timer);
    log("error", `批量压缩失败: ${errorText(error)}`);
    for (const f of batch) fileStore.getState().updateFileStatus(f.id, "error");
    return;
  }
  clearInterval(timer);

  const results = Array.isArray(reply?.results) ? reply.results : [];
  let successes = 0;
  let failures = 0;
  batch.forEach((entry, i) => {
    const result = results[i];
    const files = fileStore.getState();
    if (result?.success) {
      log("success", `✓ ${entry.name} - 节省: ${savingPercent(result)}%`);
      const stats = statsStore.getState();
      stats.addProcessed();
      stats.addSaved(result.original_size - result.compressed_size);
      files.updateFileOutputPath(entry.id, result.output_path);
      files.updateFileCompressedSize(entry.id, result.compressed_size);
      files.updateFileStatus(entry.id, "completed");
      successes++;
    } else {
      // A reply without a result for this entry fails it rather than leaving it
      // "processing", where no list would show it.
      if (result) log("error", `✗ ${entry.name} - 压缩失败: ${result.message}`);
      files.updateFileStatus(entry.id, "error");
      failures++;
    }
  });
  onProgress({ current: n, total: n });
  log("info", `压缩任务完成！成功: ${successes}, 失败: ${failures}`);
}

/**
 * The Start button's action: runs one batch with its progress in batchStore.
 * While a batch runs, a second start does nothing: its entries are
 * "processing" and would otherwise be sent, written and counted twice.
 */
export async function startBatch(): Promise<void> {
  if (batchStore.getState().compressing) return;
  batchStore.setState({ compressing: true });
  try {
    await runBatch((progress) => batchStore.setState({ progress }));
  } finally {
    batchStore.setState({ ...IDLE_BATCH });
  }
}
