import { render, screen } from "@testing-library/react";
import { installFakeBridge } from "@/test/bridge";

// The saved entries are outside input: edited, truncated or written by another
// version. Whatever they hold, the page must start and its stores must work.

function rng(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const FIELDS = ["language", "theme", "autoUpdate", "crashReport", "currentPage", "processedCount", "savedBytes", "setTheme"];

function randomValue(r: () => number, depth = 0): unknown {
  const pick = Math.floor(r() * (depth > 1 ? 6 : 8));
  switch (pick) {
    case 0:
      return null;
    case 1:
      return r() < 0.5;
    case 2:
      return [0, -1, 1e308, -1e-9, 1234567, 2 ** 53 + 1][Math.floor(r() * 6)];
    case 3:
      return ["", "dark", "en-US", "main", "zh-CN", "<b>", "x".repeat(300)][Math.floor(r() * 7)];
    case 4:
      return "compress";
    case 5:
      return "system";
    case 6:
      return Array.from({ length: Math.floor(r() * 3) }, () => randomValue(r, depth + 1));
    default:
      return Object.fromEntries(
        FIELDS.filter(() => r() < 0.5).map((k) => [k, randomValue(r, depth + 1)]),
      );
  }
}

function savedEntries(seed: number): [string, string] {
  const r = rng(seed);
  const valid = JSON.stringify({ state: { language: "en-US", theme: "dark", processedCount: 3 }, version: 0 });
  const kind = seed % 3;
  if (kind === 0) {
    // a truncated entry
    const cut = Math.floor(r() * valid.length);
    return [valid.slice(0, cut), valid.slice(0, valid.length - cut)];
  }
  if (kind === 1) {
    const entry = () => JSON.stringify({ state: randomValue(r), version: r() < 0.8 ? 0 : randomValue(r) });
    return [entry(), entry()];
  }
  const chars = '{}[]":,0123456789.-eE truefalsn\\u00';
  const noise = () => Array.from({ length: Math.floor(r() * 40) }, () => chars[Math.floor(r() * chars.length)]).join("");
  return [noise(), noise()];
}

// Loading the whole page the first time (transforming every module) can take
// long on a busy machine; each test then only re-evaluates the cached modules.
beforeAll(async () => {
  await import("./App");
}, 60_000);

describe("saved state from outside", () => {
  it.each(Array.from({ length: 36 }, (_, i) => i + 1))("seed %i starts the page", async (seed) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.clear();
    const [settings, stats] = savedEntries(seed);
    localStorage.setItem("app-settings", settings);
    localStorage.setItem("app-stats", stats);
    installFakeBridge();

    vi.resetModules();
    const { settingsStore, statsStore } = await import("@/stores");
    await import("@/i18n");
    const { default: App } = await import("./App");
    const view = render(<App />);
    expect(screen.getByText("VANTOREL")).toBeInTheDocument();
    // the texts are there, in the saved language or the fallback
    expect(screen.getByText(/^(设置|Settings)$/)).toBeInTheDocument();

    settingsStore.getState().setTheme("light");
    statsStore.getState().addProcessed();
    expect(JSON.parse(localStorage.getItem("app-settings")!)).toMatchObject({ state: { theme: "light" }, version: 0 });
    expect(typeof settingsStore.getState().setTheme).toBe("function");
    view.unmount();
    vi.restoreAllMocks();
  });
});

describe("saved language of the wrong type", () => {
  it.each([5, true, {}, ["en-US"]])("%j starts the texts in Chinese", async (language) => {
    localStorage.setItem("app-settings", JSON.stringify({ state: { language }, version: 0 }));
    vi.resetModules();
    const { default: i18n } = await import("i18next");
    await i18n.changeLanguage("en-US");
    await import("@/i18n");
    expect(i18n.language).toBe("zh-CN");
    expect(i18n.t("settings.title")).toBe("通用设置");
  });
});
