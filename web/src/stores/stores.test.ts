// Persistence of the saved stores: each test loads the store modules afresh
// over a prepared local storage.

async function loadStores() {
  vi.resetModules();
  return import("./index");
}

const SETTINGS_DEFAULT =
  '{"state":{"language":"zh-CN","theme":"system","autoUpdate":true,"crashReport":true,"currentPage":"main"},"version":0}';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("saved stores", () => {
  it("start from the defaults and save every field after the first change", async () => {
    const { settingsStore, statsStore } = await loadStores();
    expect(localStorage.getItem("app-settings")).toBeNull();
    settingsStore.getState().setTheme("dark");
    expect(localStorage.getItem("app-settings")).toBe(SETTINGS_DEFAULT.replace('"system"', '"dark"'));
    statsStore.getState().addProcessed();
    expect(localStorage.getItem("app-stats")).toBe(
      '{"state":{"processedCount":1,"savedBytes":0},"version":0}',
    );
  });

  it("lay saved fields over the defaults and keep unknown ones", async () => {
    localStorage.setItem(
      "app-settings",
      '{"state":{"theme":"dark","extra":[1,2],"setTheme":"x"},"version":0}',
    );
    const { settingsStore } = await loadStores();
    const state = settingsStore.getState();
    expect(state).toMatchObject({ theme: "dark", language: "zh-CN", currentPage: "main" });
    expect(typeof state.setTheme).toBe("function");
    state.setAutoUpdate(false);
    expect(JSON.parse(localStorage.getItem("app-settings")!)).toEqual({
      state: {
        language: "zh-CN",
        theme: "dark",
        autoUpdate: false,
        crashReport: true,
        currentPage: "main",
        extra: [1, 2],
      },
      version: 0,
    });
  });

  it("use the defaults for bad JSON silently and for another version with one error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("app-settings", "{not json");
    localStorage.setItem("app-stats", '{"state":{"processedCount":9},"version":1}');
    const { settingsStore, statsStore } = await loadStores();
    expect(settingsStore.getState().theme).toBe("system");
    expect(statsStore.getState().processedCount).toBe(0);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith(
      "State loaded from storage couldn't be migrated since no migrate function was provided",
    );
    // nothing is written back until a change
    expect(localStorage.getItem("app-stats")).toContain('"version":1');
    statsStore.getState().addSaved(5);
    expect(localStorage.getItem("app-stats")).toBe(
      '{"state":{"processedCount":0,"savedBytes":5},"version":0}',
    );
  });

  it("work in memory with a warning per change when storage is unavailable", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const { settingsStore } = await loadStores();
    settingsStore.getState().setLanguage("en-US");
    settingsStore.getState().setTheme("light");
    expect(settingsStore.getState()).toMatchObject({ language: "en-US", theme: "light" });
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("keep a change in memory when the storage refuses the write", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { statsStore } = await loadStores();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => statsStore.getState().addSaved(10)).not.toThrow();
    expect(statsStore.getState().savedBytes).toBe(10);
  });

  it("count every call made one after the other, negative savings included", async () => {
    const { statsStore } = await loadStores();
    const stats = statsStore.getState();
    stats.addSaved(1000);
    stats.addSaved(-300);
    stats.addProcessed();
    stats.addProcessed();
    expect(statsStore.getState()).toMatchObject({ savedBytes: 700, processedCount: 2 });
  });
});

describe("fileStore", () => {
  const entry = (id: string) => ({
    id,
    name: `${id}.jpg`,
    path: `/p/${id}.jpg`,
    size: 1,
    status: "pending" as const,
    thumbnail: "",
  });

  it("stamps completedAt on completion and keeps it on later changes", async () => {
    const { fileStore } = await loadStores();
    vi.useFakeTimers();
    try {
      const files = fileStore.getState();
      files.addFiles([entry("a"), entry("b")]);
      vi.setSystemTime(new Date("2025-03-01T08:15:30.123Z"));
      files.updateFileStatus("a", "completed");
      vi.setSystemTime(new Date("2025-03-02T09:00:00.000Z"));
      files.updateFileStatus("a", "completed");
      files.updateFileStatus("a", "error");
      const [a, b] = fileStore.getState().files;
      expect(a).toMatchObject({ status: "error", completedAt: "2025-03-02T09:00:00.000Z" });
      expect(b.completedAt).toBeUndefined();
      files.removeFile("nope");
      expect(fileStore.getState().files).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("merges compression settings field by field; undefined makes a field absent", async () => {
    const { fileStore } = await loadStores();
    const files = fileStore.getState();
    files.updateCompressSettings({ width: 800, quality: 60 });
    files.updateCompressSettings({ width: undefined });
    const settings = fileStore.getState().compressSettings;
    expect(settings).toMatchObject({ quality: 60, format: "original", suffix: "_compressed" });
    expect("width" in settings).toBe(false);
  });
});
