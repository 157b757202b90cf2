import { installFakeBridge } from "@/test/bridge";
import { resetPageState } from "@/test/app";
import { fileStore, statsStore, type FileStatus } from "@/stores";
import { activityLog } from "@/lib/activityLog";
import type { CompressResult } from "@/lib/commands";
import { runBatch, type BatchProgress } from "./batch";

function queue(...entries: Array<[string, FileStatus]>) {
  fileStore.getState().addFiles(
    entries.map(([name, status]) => ({
      id: `id-${name}`,
      name,
      path: `/p/${name}`,
      size: 1000,
      status,
      thumbnail: "",
    })),
  );
}

const ok = (original: number, compressed: number, out: string): CompressResult => ({
  success: true,
  message: "",
  original_size: original,
  compressed_size: compressed,
  output_path: out,
});
const failed = (message: string): CompressResult => ({
  success: false,
  message,
  original_size: 0,
  compressed_size: 0,
  output_path: "",
});

const byName = (name: string) => fileStore.getState().files.find((f) => f.name === name)!;
const messages = () => activityLog.getLogs().map((e) => `${e.type} ${e.message}`);

beforeEach(async () => {
  await resetPageState();
  activityLog.clear();
});
afterEach(() => vi.useRealTimers());

describe("batch request", () => {
  it("sends every entry that is not completed, in queue order, with the options in order", async () => {
    const bridge = installFakeBridge({ batch_compress_images: () => ({ success: true, results: [], message: "" }) });
    queue(["a.jpg", "pending"], ["b.jpg", "completed"], ["c.jpg", "error"], ["d.jpg", "processing"]);
    await runBatch(() => {});
    expect(bridge.calls[0].argsJson).toBe(
      '{"items":[{"inputPath":"/p/a.jpg","outputPath":""},{"inputPath":"/p/c.jpg","outputPath":""},' +
        '{"inputPath":"/p/d.jpg","outputPath":""}],' +
        '"options":{"quality":80,"keep_ratio":true,"format":"original","suffix":"_compressed",' +
        '"overwrite":false,"resize_algorithm":"bilinear"}}',
    );
  });

  it("carries a set size and folder exactly as the settings hold them", async () => {
    const bridge = installFakeBridge({ batch_compress_images: () => ({ success: true, results: [], message: "" }) });
    queue(["a.jpg", "pending"]);
    fileStore.getState().updateCompressSettings({ width: 1.5, height: -5, outputPath: "~/out", format: "webp" });
    await runBatch(() => {});
    expect(bridge.calls[0].args).toEqual({
      items: [{ inputPath: "/p/a.jpg", outputPath: "~/out" }],
      options: {
        quality: 80,
        width: 1.5,
        height: -5,
        keep_ratio: true,
        format: "webp",
        suffix: "_compressed",
        overwrite: false,
        resize_algorithm: "bilinear",
      },
    });
  });
});

describe("batch reply", () => {
  it("matches results to entries by position and updates the statistics", async () => {
    installFakeBridge({
      batch_compress_images: () => ({
        success: false,
        message: "",
        results: [ok(1000, 500, "/out/a_1.jpg"), failed("无法打开图片: bad"), ok(1000, 1300, "/out/c_1.jpg")],
      }),
    });
    statsStore.setState({ processedCount: 5, savedBytes: 100 });
    queue(["a.jpg", "pending"], ["b.jpg", "pending"], ["c.jpg", "error"]);
    const progress: BatchProgress[] = [];
    await runBatch((p) => progress.push(p));

    expect(byName("a.jpg")).toMatchObject({ status: "completed", outputPath: "/out/a_1.jpg", compressedSize: 500 });
    expect(byName("a.jpg").completedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(byName("b.jpg")).toMatchObject({ status: "error" });
    expect(byName("b.jpg").outputPath).toBeUndefined();
    expect(byName("c.jpg")).toMatchObject({ status: "completed", compressedSize: 1300 });
    // 500 saved, 300 lost
    expect(statsStore.getState()).toMatchObject({ processedCount: 7, savedBytes: 300 });
    expect(progress.at(-1)).toEqual({ current: 3, total: 3 });
    expect(messages()).toEqual([
      "info 开始压缩 3 个文件...",
      "info 压缩质量: 80%, 格式: original",
      "success ✓ a.jpg - 节省: 50.0%",
      "error ✗ b.jpg - 压缩失败: 无法打开图片: bad",
      "success ✓ c.jpg - 节省: -30.0%",
      "info 压缩任务完成！成功: 2, 失败: 1",
    ]);
  });

  it("marks every batch entry failed when the call is rejected", async () => {
    installFakeBridge({
      batch_compress_images: () => {
        throw "invalid args `options` for command `batch_compress_images`: invalid value: integer `-5`, expected u32";
      },
    });
    queue(["a.jpg", "pending"], ["b.jpg", "error"], ["c.jpg", "completed"]);
    await runBatch(() => {});
    expect(fileStore.getState().files.map((f) => f.status)).toEqual(["error", "error", "completed"]);
    expect(messages().at(-1)).toBe(
      "error 批量压缩失败: invalid args `options` for command `batch_compress_images`: invalid value: integer `-5`, expected u32",
    );
    expect(statsStore.getState().processedCount).toBe(0);
  });

  it("fails entries the reply has no result for instead of leaving them processing", async () => {
    installFakeBridge({ batch_compress_images: () => ({ success: true, message: "", results: [ok(10, 5, "/o")] }) });
    queue(["a.jpg", "pending"], ["b.jpg", "pending"]);
    await runBatch(() => {});
    expect(fileStore.getState().files.map((f) => f.status)).toEqual(["completed", "error"]);
    expect(messages().at(-1)).toBe("info 压缩任务完成！成功: 1, 失败: 1");
  });

  it("sends an empty batch when nothing is left to compress", async () => {
    const bridge = installFakeBridge({ batch_compress_images: () => ({ success: true, message: "", results: [] }) });
    queue(["a.jpg", "completed"]);
    await runBatch(() => {});
    expect(bridge.calls[0].args.items).toEqual([]);
    expect(messages()).toEqual([
      "info 开始压缩 0 个文件...",
      "info 压缩质量: 80%, 格式: original",
      "info 压缩任务完成！成功: 0, 失败: 0",
    ]);
  });
});

describe("progress estimate", () => {
  it.each([
    [10, [[1000, 5], [1800, 9], [5000, 9]]],
    [1, [[100, 0], [1000, 0]]],
  ])("for %i files counts up a file per 200 ms and waits one short", async (n, checkpoints) => {
    vi.useFakeTimers();
    let answer: (v: unknown) => void = () => {};
    installFakeBridge({ batch_compress_images: () => new Promise((r) => (answer = r)) });
    queue(...Array.from({ length: n }, (_, i) => [`f${i}.jpg`, "pending"] as [string, FileStatus]));
    let last: BatchProgress = { current: -1, total: -1 };
    const done = runBatch((p) => (last = p));
    expect(last).toEqual({ current: 0, total: n });
    expect(fileStore.getState().files.every((f) => f.status === "processing")).toBe(true);
    let elapsed = 0;
    for (const [at, current] of checkpoints) {
      await vi.advanceTimersByTimeAsync(at - elapsed);
      elapsed = at;
      expect(last).toEqual({ current, total: n });
    }
    answer({ success: true, message: "", results: [] });
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(last).toEqual({ current: n, total: n });
    expect(vi.getTimerCount()).toBe(0);
  });
});
