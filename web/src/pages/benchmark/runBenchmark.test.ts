import { installFakeBridge, type Handler } from "@/test/bridge";
import { activityLog } from "@/lib/activityLog";
import { chunkSizeFor, isBenchmarkImage, runBenchmark, type BenchmarkRun } from "./runBenchmark";

const entries = (...names: string[]) => names.map((name) => ({ name, isDirectory: false, isFile: true, isSymlink: false }));
const messages = () => activityLog.getLogs().map((e) => e.message);

/** A fake shell whose compress_image halves every file; a name with "bad" fails. */
function benchBridge(names: string[], extra: Record<string, Handler> = {}) {
  return installFakeBridge({
    "plugin:fs|read_dir": () => entries(...names),
    compress_image: ({ inputPath }) => {
      if ((inputPath as string).includes("bad")) throw "无法打开图片: bad";
      return { success: true, message: "", original_size: 1000, compressed_size: 500, output_path: "/o/x" };
    },
    ...extra,
  });
}

const run = (overrides: Partial<BenchmarkRun> = {}) =>
  runBenchmark({ folder: "/pics", stopRequested: () => false, onProgress: () => {}, cores: 4, ...overrides });

beforeEach(() => activityLog.clear());

describe("benchmark rules", () => {
  it.each([
    [1, 4],
    [2, 4],
    [3, 6],
    [4, 8],
    [8, 16],
    [32, 16],
    [0, 8],
    [undefined, 8],
  ])("cores %s give chunks of %i", (cores, chunk) => {
    expect(chunkSizeFor(cores).chunk).toBe(chunk);
  });

  it.each([
    ["PHOTO.JPG", true],
    ["scan.TIFF", true],
    ["png", true],
    ["scan.tif", false],
    [".DS_Store", false],
    ["notes.txt", false],
  ])("entry %s counts as an image: %s", (name, image) => {
    expect(isBenchmarkImage(name)).toBe(image);
  });
});

describe("runBenchmark", () => {
  it("walks the images in chunks with two timed calls per file", async () => {
    const names = Array.from({ length: 17 }, (_, i) => `img${i}.jpg`);
    const bridge = benchBridge([...names, "readme.md"]);
    const progress: number[] = [];
    const outcome = await run({ onProgress: (p) => progress.push(p.current) });

    expect(progress).toEqual([0, 8, 16, 17]);
    expect(messages().filter((m) => m.startsWith("处理批次"))).toEqual([
      `处理批次 1/3, 文件: ${names.slice(0, 8).join(", ")}`,
      `处理批次 2/3, 文件: ${names.slice(8, 16).join(", ")}`,
      "处理批次 3/3, 文件: img16.jpg",
    ]);
    expect(messages()).toContain("CPU 核心数: 4, 设置并发数: 8");
    expect(outcome!.results.map((r) => r.fileName)).toEqual(names);
    expect(outcome!.results[0]).toMatchObject({ originalSize: 1000, compressedSize: 500, compressionRatio: 50 });

    const calls = bridge.callsOf("compress_image").filter((c) => c.args.inputPath === "/pics/img0.jpg");
    expect(calls.map((c) => c.argsJson)).toEqual([
      '{"inputPath":"/pics/img0.jpg","outputPath":"","options":{"quality":80,"width":null,"height":null,' +
        '"keep_ratio":true,"format":"original","suffix":"_benchmark","overwrite":true,"resize_algorithm":"lanczos3"}}',
      '{"inputPath":"/pics/img0.jpg","outputPath":"","options":{"quality":80,"width":800,"height":null,' +
        '"keep_ratio":true,"format":"original","suffix":"_resize","overwrite":true,"resize_algorithm":"lanczos3"}}',
    ]);

    const stats = outcome!.stats!;
    expect(stats).toMatchObject({ totalFiles: 17, totalOriginalSize: 17000, totalCompressedSize: 8500, avgCompressionRatio: 50 });
    const statsLine = messages().find((m) => m.startsWith("设置统计数据: "))!;
    expect(Object.keys(JSON.parse(statsLine.slice("设置统计数据: ".length)))).toEqual([
      "totalFiles",
      "totalOriginalSize",
      "totalCompressedSize",
      "avgCompressTime",
      "avgResizeTime",
      "avgTotalTime",
      "avgCompressionRatio",
      "totalTime",
    ]);
    expect(messages().at(-1)).toBe("测试完成！处理了 17 个文件");
  });

  it("runs no more than one chunk of files at once", async () => {
    let inFlight = 0;
    let most = 0;
    benchBridge(Array.from({ length: 10 }, (_, i) => `${i}.png`), {
      compress_image: async () => {
        most = Math.max(most, ++inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight--;
        return { success: true, message: "", original_size: 10, compressed_size: 5, output_path: "" };
      },
    });
    await run({ cores: 2 });
    expect(most).toBe(4);
  });

  it("stops before the next chunk and keeps what has finished", async () => {
    let stop = false;
    benchBridge(Array.from({ length: 20 }, (_, i) => `${i}.png`), {
      compress_image: ({ inputPath }) => {
        // the request arrives while chunk 2 of 5 runs
        if (inputPath === "/pics/5.png") stop = true;
        return { success: true, message: "", original_size: 10, compressed_size: 5, output_path: "" };
      },
    });
    const outcome = await run({ cores: 2, stopRequested: () => stop });
    expect(outcome!.results).toHaveLength(8);
    expect(outcome!.stats!.totalFiles).toBe(8);
    expect(messages()).toContain("测试已中止");
    expect(messages().filter((m) => m.startsWith("处理批次"))).toHaveLength(2);
  });

  it("does not log the stop when the last chunk was under way", async () => {
    let stop = false;
    benchBridge(["a.png", "b.png"]);
    const outcome = await run({ stopRequested: () => stop, onProgress: (p) => (stop = p.current === 0) });
    // requested before chunk 1: nothing runs
    expect(outcome!.results).toEqual([]);
    expect(messages()).toContain("测试已中止");

    activityLog.clear();
    stop = false;
    await run({ stopRequested: () => stop, onProgress: (p) => (stop = p.current === 2) });
    expect(messages()).not.toContain("测试已中止");
  });

  it("logs failed files, leaves them out and gives no statistics when none succeeds", async () => {
    benchBridge(["bad1.png", "bad2.png"]);
    const outcome = await run();
    expect(outcome).toEqual({ results: [], stats: null });
    expect(messages()).toContain("  ✗ bad1.png: 无法打开图片: bad");
    expect(messages().slice(-2)).toEqual(["没有成功的测试结果，不设置统计数据", "测试完成！处理了 0 个文件"]);
  });

  it("ends at once for a folder without images or one that cannot be listed", async () => {
    benchBridge(["notes.txt"]);
    expect(await run()).toEqual({ results: [], stats: null });
    expect(messages()).toEqual(["文件夹中没有图片文件"]);

    installFakeBridge({
      "plugin:fs|read_dir": () => {
        throw "forbidden path: /pics";
      },
    });
    expect(await run()).toBeNull();
  });
});
