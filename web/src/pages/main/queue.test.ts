import { installFakeBridge, type Handler } from "@/test/bridge";
import { eventually } from "@/test/wait";

// The drop listener keeps state for the page load, so every test loads the
// modules afresh: new stores, a new activity log, a new listener.
async function loadQueue(files: Record<string, number | Error> = {}, extra: Record<string, Handler> = {}) {
  vi.resetModules();
  const bridge = installFakeBridge({
    "plugin:fs|read_file": ({ path }) => {
      const f = files[path as string];
      if (f === undefined) throw `forbidden path: ${path}`;
      if (f instanceof Error) throw f.message;
      return new Uint8Array(f);
    },
    ...extra,
  });
  const stores = await import("@/stores");
  const { activityLog } = await import("@/lib/activityLog");
  const drop = await import("./dropListener");
  const queue = await import("./queue");
  const view = { setDragging: vi.fn(), showPendingTab: vi.fn() };
  drop.attachQueueView(view);
  const messages = () => activityLog.getLogs().map((e) => e.message);
  const entries = () => stores.fileStore.getState().files;
  const dropPaths = (paths: string[]) =>
    drop.handleWindowDrop({
      event: "vantorel://drag-drop",
      id: 1,
      payload: { type: "drop", paths, position: { x: 0, y: 0 } },
    });
  return { bridge, stores, activityLog, drop, queue, view, messages, entries, dropPaths };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("window drop", () => {
  it("queues the dropped images in drop order and logs each step", async () => {
    const q = await loadQueue({ "/p/a.jpg": 10, "/p/b.PNG": 20, "/p/c.webp": 30 });
    await q.dropPaths(["/p/a.jpg", "/p/notes.txt", "/p/b.PNG", "/p/c.webp"]);

    expect(q.entries().map((e) => [e.name, e.size, e.status])).toEqual([
      ["a.jpg", 10, "pending"],
      ["b.PNG", 20, "pending"],
      ["c.webp", 30, "pending"],
    ]);
    expect(q.entries().every((e) => e.thumbnail.startsWith("blob:"))).toBe(true);
    expect(new Set(q.entries().map((e) => e.id)).size).toBe(3);
    expect(q.view.showPendingTab).toHaveBeenCalledTimes(1);
    expect(q.view.setDragging).toHaveBeenLastCalledWith(false);
    expect(q.messages()).toEqual([
      "拖放事件: 4 个文件",
      "图片文件: 3 个",
      "当前文件列表: 0 个, 待处理: 0 个",
      "添加新路径: /p/a.jpg",
      "添加新路径: /p/b.PNG",
      "添加新路径: /p/c.webp",
      "新文件数量: 3, 已存在: 0",
      "processPaths 被调用，准备添加 3 个文件",
      "路径列表: /p/a.jpg, /p/b.PNG, /p/c.webp",
      "调用 addFiles，添加 3 个文件对象",
      "addFiles 调用完成",
    ]);
  });

  it("ignores a drop less than 1000 ms after an accepted one and accepts one at 1000 ms", async () => {
    const q = await loadQueue({ "/p/a.jpg": 1, "/p/b.jpg": 1, "/p/c.jpg": 1 });
    await q.dropPaths(["/p/a.jpg"]);
    vi.setSystemTime(Date.now() + 999);
    await q.dropPaths(["/p/b.jpg"]);
    expect(q.messages()).toContain("防抖：忽略重复的 drop 事件，间隔 999ms");
    expect(q.view.setDragging).toHaveBeenLastCalledWith(false);
    expect(q.entries()).toHaveLength(1);

    // the guard counts from the last accepted drop
    vi.setSystemTime(Date.now() + 1);
    await q.dropPaths(["/p/c.jpg"]);
    expect(q.entries().map((e) => e.name)).toEqual(["a.jpg", "c.jpg"]);
  });

  it.each([
    ["/p/photo.JPEG", true],
    ["/p/scan.tiff", true],
    ["/p/scan.tif", false],
    ["/p/photo.jfif", false],
    ["/p/noextension", false],
    ["/p.jpg/file", false],
  ])("filters %s by extension (image: %s)", async (path, kept) => {
    const q = await loadQueue({ [path]: 5 });
    await q.dropPaths([path]);
    expect(q.entries()).toHaveLength(kept ? 1 : 0);
    if (!kept) {
      expect(q.messages()).toEqual(["拖放事件: 1 个文件"]);
      expect(q.view.setDragging).toHaveBeenLastCalledWith(false);
    }
  });

  it("skips paths already pending but re-queues completed and failed ones", async () => {
    const q = await loadQueue({ "/p/a.jpg": 1, "/p/b.jpg": 2, "/p/c.jpg": 3, "/p/d.jpg": 4 });
    await q.dropPaths(["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"]);
    const [, b, c] = q.entries();
    q.stores.fileStore.getState().updateFileStatus(b.id, "completed");
    q.stores.fileStore.getState().updateFileStatus(c.id, "error");
    q.activityLog.clear();

    vi.setSystemTime(Date.now() + 1000);
    await q.dropPaths(["/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/d.jpg"]);
    expect(q.entries().map((e) => `${e.name}:${e.status}`)).toEqual([
      "a.jpg:pending",
      "b.jpg:completed",
      "c.jpg:error",
      "b.jpg:pending",
      "c.jpg:pending",
      "d.jpg:pending",
      "d.jpg:pending",
    ]);
    expect(q.messages()).toContain("当前文件列表: 3 个, 待处理: 1 个");
    expect(q.messages()).toContain("路径已在待处理列表中，跳过: /p/a.jpg");
    expect(q.messages()).toContain("新文件数量: 4, 已存在: 1");
  });

  it("logs and stops when every dropped image is already pending", async () => {
    const q = await loadQueue({ "/p/a.jpg": 1 });
    await q.dropPaths(["/p/a.jpg"]);
    vi.setSystemTime(Date.now() + 5000);
    q.view.showPendingTab.mockClear();
    await q.dropPaths(["/p/a.jpg"]);
    expect(q.messages().at(-1)).toBe("所有文件已处理过，跳过");
    expect(q.view.showPendingTab).not.toHaveBeenCalled();
    expect(q.entries()).toHaveLength(1);
  });

  it("queues an unreadable file with size 0 and no thumbnail, without a log entry", async () => {
    const q = await loadQueue({ "/p/ok.png": 7, "/p/bad.png": new Error("denied") });
    await q.dropPaths(["/p/bad.png", "/p/gone.png", "/p/ok.png"]);
    expect(q.entries().map((e) => [e.name, e.size, e.thumbnail === ""])).toEqual([
      ["bad.png", 0, true],
      ["gone.png", 0, true],
      ["ok.png", 7, false],
    ]);
    expect(q.messages().some((m) => m.includes("denied"))).toBe(false);
  });

  it("highlights on drag-over and clears on leave; files dropped with no queue page shown still join", async () => {
    const q = await loadQueue({ "/p/a.jpg": 1 });
    const event = (payload: { type: "over"; position: { x: number; y: number } } | { type: "leave" }) =>
      q.drop.handleWindowDrop({ event: "e", id: 1, payload });
    await event({ type: "over", position: { x: 1, y: 1 } });
    expect(q.view.setDragging).toHaveBeenLastCalledWith(true);
    await event({ type: "leave" });
    expect(q.view.setDragging).toHaveBeenLastCalledWith(false);

    const other = { setDragging: vi.fn(), showPendingTab: vi.fn() };
    const detach = q.drop.attachQueueView(other);
    detach();
    await q.dropPaths(["/p/a.jpg"]);
    expect(q.entries()).toHaveLength(1);
    expect(other.showPendingTab).not.toHaveBeenCalled();
  });
});

describe("drop listener installation", () => {
  it("subscribes once per page load and tries again after a failure", async () => {
    let fail = true;
    const q = await loadQueue({}, {
      "plugin:event|listen": () => {
        if (fail) throw "boom";
        return 1;
      },
    });
    q.drop.installDropListener();
    await eventually(() => expect(q.messages()).toEqual(["设置拖放监听失败: boom"]));
    fail = false;
    q.drop.installDropListener();
    await eventually(() => expect(q.messages()).toContain("拖放监听器已设置"));
    q.drop.installDropListener();
    expect(q.messages().at(-1)).toBe("监听器已设置，跳过");
    expect(q.bridge.callsOf("plugin:event|listen")).toHaveLength(5);
  });
});

describe("processPaths", () => {
  it("hands one file at a time to the thumbnail workers, has at most four waiting, and appends in path order", async () => {
    // thumbnail workers that report the bytes stored, and answer, only when told to
    const stored: Array<() => void> = [];
    const held: Array<() => void> = [];
    let mostHeld = 0;
    class HeldWorker {
      onmessage: ((event: { data: unknown }) => void) | null = null;
      onerror = null;
      postMessage({ id }: { id: number }) {
        stored.push(() => this.onmessage?.({ data: { id, stored: true } }));
        held.push(() => this.onmessage?.({ data: { id, picture: new Blob(["small"]) } }));
        mostHeld = Math.max(mostHeld, held.length);
      }
      terminate() {}
    }
    vi.stubGlobal("Worker", HeldWorker);
    // file n holds n bytes
    const q = await loadQueue({}, {
      "plugin:fs|read_file": ({ path }) => new Uint8Array(Number((path as string).match(/\d+/)![0])),
    });
    const reads = () => q.bridge.callsOf("plugin:fs|read_file").length;
    const paths = Array.from({ length: 10 }, (_, i) => `/p/${i + 1}.jpg`);
    const done = q.queue.processPaths(paths);
    for (let read = 1; read <= paths.length; read++) {
      await vi.waitFor(() => expect(stored).toHaveLength(1));
      // no other file is read before the worker holds this one's bytes
      expect(reads()).toBe(read);
      stored.shift()!();
      // the last asked is answered first, once four wait
      if (held.length === 4) held.pop()!();
    }
    while (held.length > 0) held.pop()!();
    await done;
    expect(q.entries().map((e) => [e.path, e.size])).toEqual(paths.map((p, i) => [p, i + 1]));
    expect(q.entries().every((e) => e.thumbnail.startsWith("blob:"))).toBe(true);
    expect(mostHeld).toBe(4);
  });

  it("lets adds that overlap each append their own entries when their reads end", async () => {
    const waiting: Array<() => void> = [];
    const q = await loadQueue({}, {
      "plugin:fs|read_file": () => new Promise((resolve) => waiting.push(() => resolve(new Uint8Array(1)))),
    });
    const first = q.queue.processPaths(["/p/a1.jpg", "/p/a2.jpg"]);
    const second = q.queue.processPaths(["/p/b1.jpg"]);
    for (let released = 0; released < 3; released++) {
      await vi.waitFor(() => expect(waiting).toHaveLength(1));
      waiting.shift()!();
    }
    await Promise.all([first, second]);
    expect(q.entries().map((e) => e.name)).toEqual(["a1.jpg", "a2.jpg", "b1.jpg"]);
  });

  it("puts a large add into the lists a slice of rows a frame, and an add that ends meanwhile after it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const frames: Array<() => void> = [];
    vi.stubGlobal("requestAnimationFrame", (draw: () => void) => frames.push(draw));
    const nextFrame = () => frames.splice(0).forEach((draw) => draw());
    const q = await loadQueue({}, { "plugin:fs|read_file": () => new Uint8Array(1) });
    const listed: number[] = [];
    q.stores.fileStore.subscribe((state) => listed.push(state.files.length));
    // The fake bridge answers on a timer; a millisecond at a time lets it, well
    // before a slice would stop waiting for a frame that does not come.
    const until = async (done: () => boolean) => {
      while (!done()) await vi.advanceTimersByTimeAsync(1);
    };
    const many = Array.from({ length: 60 }, (_, i) => `/p/a${i}.jpg`);
    const first = q.queue.processPaths(many);
    await until(() => listed.length > 0);
    expect(listed).toEqual([q.queue.ROWS_PER_SLICE]);

    // The second add's file is read, but its row waits for the first add's slices.
    const second = q.queue.processPaths(["/p/b.jpg"]);
    await until(() => q.messages().includes("调用 addFiles，添加 1 个文件对象"));
    expect(listed).toEqual([25]);
    nextFrame();
    await vi.advanceTimersByTimeAsync(0);
    expect(listed).toEqual([25, 50]);
    // A window that draws no frames (hidden) gets its slices all the same.
    await vi.advanceTimersByTimeAsync(50);
    await Promise.all([first, second]);
    expect(listed).toEqual([25, 50, 60, 61]);
    expect(q.entries().map((e) => e.name)).toEqual([...many.map((p) => p.slice(3)), "b.jpg"]);
    expect(q.messages().filter((m) => m.includes("addFiles"))).toEqual([
      "调用 addFiles，添加 60 个文件对象",
      "调用 addFiles，添加 1 个文件对象",
      "addFiles 调用完成",
      "addFiles 调用完成",
    ]);
  });

  it("logs and adds nothing for an empty list", async () => {
    const q = await loadQueue();
    await q.queue.processPaths([]);
    expect(q.messages()).toEqual(["没有新文件需要添加"]);
    expect(q.entries()).toEqual([]);
  });
});

describe("dialog add", () => {
  it.each([
    ["a cancel", null, []],
    ["one path", "/p/one.png", ["one.png"]],
    ["a list, with a name ending in /", ["/p/a.png", "/p/dir/"], ["a.png", "unknown"]],
  ])("handles %s", async (_, answer, names) => {
    const q = await loadQueue({ "/p/one.png": 1, "/p/a.png": 1 }, { "plugin:dialog|open": () => answer });
    await q.queue.addFromDialog(q.view.showPendingTab);
    expect(q.entries().map((e) => e.name)).toEqual(names);
    expect(q.view.showPendingTab).toHaveBeenCalledTimes(names.length ? 1 : 0);
    expect(q.bridge.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: {
        multiple: true,
        filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif", "bmp", "tiff"] }],
      },
    });
  });

  it("adds a file that is already queued a second time", async () => {
    const q = await loadQueue({ "/p/a.png": 1 }, { "plugin:dialog|open": () => ["/p/a.png"] });
    await q.queue.addFromDialog(q.view.showPendingTab);
    await q.queue.addFromDialog(q.view.showPendingTab);
    expect(q.entries().map((e) => e.path)).toEqual(["/p/a.png", "/p/a.png"]);
  });

  it("logs a failed dialog and changes nothing", async () => {
    const q = await loadQueue({}, {
      "plugin:dialog|open": () => {
        throw "no dialog";
      },
    });
    await q.queue.addFromDialog(q.view.showPendingTab);
    expect(q.messages()).toEqual(["选择文件失败: no dialog"]);
    expect(q.view.showPendingTab).not.toHaveBeenCalled();
  });
});
