import { errorText, log } from "@/lib/activityLog";
import { readDir } from "@/lib/ipc";
import { compressImage, type CompressOptions, type CompressResult } from "@/lib/commands";
import { formatDuration, formatOneDecimal } from "@/lib/format";
import { IMAGE_EXTENSIONS } from "@/lib/imageExtensions";

export interface BenchmarkResult {
  fileName: string;
  originalSize: number;
  compressedSize: number;
  compressTime: number;
  resizeTime: number;
  totalTime: number;
  compressionRatio: number;
}

export interface BenchmarkStats {
  totalFiles: number;
  totalOriginalSize: number;
  totalCompressedSize: number;
  avgCompressTime: number;
  avgResizeTime: number;
  avgTotalTime: number;
  avgCompressionRatio: number;
  totalTime: number;
}

export interface BenchmarkProgress {
  current: number;
  total: number;
}

const COMPRESS_OPTIONS: CompressOptions = {
  quality: 80,
  width: null,
  height: null,
  keep_ratio: true,
  format: "original",
  suffix: "_benchmark",
  overwrite: true,
  resize_algorithm: "lanczos3",
};

const RESIZE_OPTIONS: CompressOptions = { ...COMPRESS_OPTIONS, width: 800, suffix: "_resize" };

/** A folder entry counts by its name: the text after its last "." (or the whole name). */
export function isBenchmarkImage(name: string): boolean {
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return IMAGE_EXTENSIONS.includes(ext);
}

/** Files run at once: twice the cores, at least 4 and at most 16 (4 cores when unknown). */
export function chunkSizeFor(cores: number | undefined): { cores: number; chunk: number } {
  const known = cores || 4;
  return { cores: known, chunk: Math.min(Math.max(2 * known, 4), 16) };
}

/** The saving of one reply in percent; 0 for an empty input. */
function ratioOf(result: CompressResult): number {
  if (!result.original_size) return 0;
  return (1 - result.compressed_size / result.original_size) * 100;
}

// Both calls write into the default output folder.
const OUTPUT_FOLDER = "";

async function measureFile(folder: string, name: string): Promise<BenchmarkResult | null> {
  const inputPath = `${folder}/${name}`;
  try {
    const compressStart = performance.now();
    const first = await compressImage(inputPath, OUTPUT_FOLDER, COMPRESS_OPTIONS);
    const compressTime = performance.now() - compressStart;

    const resizeStart = performance.now();
    await compressImage(inputPath, OUTPUT_FOLDER, RESIZE_OPTIONS);
    const resizeTime = performance.now() - resizeStart;

    const compressionRatio = ratioOf(first);
    log(
      "info",
      `  ✓ ${name}: 压缩 ${formatDuration(compressTime)}, Resize ${formatDuration(resizeTime)}, 压缩率 ${formatOneDecimal(compressionRatio)}%`,
    );
    return {
      fileName: name,
      originalSize: first.original_size,
      compressedSize: first.compressed_size,
      compressTime,
      resizeTime,
      totalTime: compressTime + resizeTime,
      compressionRatio,
    };
  } catch (error) {
    log("error", `  ✗ ${name}: ${errorText(error)}`);
    return null;
  }
}

function statsOf(results: BenchmarkResult[], totalTime: number): BenchmarkStats {
  const n = results.length;
  const sum = (pick: (r: BenchmarkResult) => number) => results.reduce((a, r) => a + pick(r), 0);
  return {
    totalFiles: n,
    totalOriginalSize: sum((r) => r.originalSize),
    totalCompressedSize: sum((r) => r.compressedSize),
    avgCompressTime: sum((r) => r.compressTime) / n,
    avgResizeTime: sum((r) => r.resizeTime) / n,
    avgTotalTime: sum((r) => r.totalTime) / n,
    avgCompressionRatio: sum((r) => r.compressionRatio) / n,
    totalTime,
  };
}

export interface BenchmarkRun {
  folder: string;
  /** Read before each chunk; true ends the walk there. */
  stopRequested: () => boolean;
  onProgress: (progress: BenchmarkProgress) => void;
  cores?: number;
}

export interface BenchmarkOutcome {
  results: BenchmarkResult[];
  stats: BenchmarkStats | null;
}

/**
 * Times compress_image over the images of one folder, in chunks of files run
 * at once. Gives the results in folder order and the totals, or null when the
 * folder could not be listed.
 */
export async function runBenchmark(run: BenchmarkRun): Promise<BenchmarkOutcome | null> {
  let entries;
  try {
    entries = await readDir(run.folder);
  } catch (error) {
    log("error", `读取文件夹失败: ${errorText(error)}`);
    return null;
  }
  const names = entries.map((e) => e.name).filter(isBenchmarkImage);
  if (names.length === 0) {
    log("error", "文件夹中没有图片文件");
    return { results: [], stats: null };
  }
  log("info", `找到 ${names.length} 个图片文件`);
  let current = 0;
  run.onProgress({ current, total: names.length });

  const start = performance.now();
  const { cores, chunk } = chunkSizeFor(run.cores);
  log("info", `CPU 核心数: ${cores}, 设置并发数: ${chunk}`);

  const results: BenchmarkResult[] = [];
  const chunkCount = Math.ceil(names.length / chunk);
  for (let i = 0; i < chunkCount; i++) {
    if (run.stopRequested()) {
      log("info", "测试已中止");
      break;
    }
    const part = names.slice(i * chunk, (i + 1) * chunk);
    log("info", `处理批次 ${i + 1}/${chunkCount}, 文件: ${part.join(", ")}`);
    const outcomes = await Promise.all(part.map((name) => measureFile(run.folder, name)));
    for (const outcome of outcomes) if (outcome) results.push(outcome);
    current += part.length;
    run.onProgress({ current, total: names.length });
  }
  const end = performance.now();

  let stats: BenchmarkStats | null = null;
  if (results.length > 0) {
    stats = statsOf(results, end - start);
    log("info", `设置统计数据: ${JSON.stringify(stats)}`);
  } else {
    log("info", "没有成功的测试结果，不设置统计数据");
  }
  log("info", `测试完成！处理了 ${results.length} 个文件`);
  return { results, stats };
}
