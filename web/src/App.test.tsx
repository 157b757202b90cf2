import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { resetPageState } from "@/test/app";
import { installFakeBridge } from "@/test/bridge";
import { setMediaQuery } from "@/test/setup";
import { settingsStore, statsStore, type PageId, type Theme } from "@/stores";
import App from "./App";

const DARK = "(prefers-color-scheme: dark)";
const rootClasses = () => [...document.documentElement.classList].sort();

beforeEach(async () => {
  await resetPageState();
  setMediaQuery(DARK, false);
  document.documentElement.className = "";
  installFakeBridge();
});

describe("theme", () => {
  it("follows the system appearance live for 'system' and stops after a fixed choice", () => {
    render(<App />);
    expect(rootClasses()).toEqual(["light"]);
    act(() => void setMediaQuery(DARK, true));
    expect(rootClasses()).toEqual(["dark"]);

    act(() => settingsStore.getState().setTheme("light"));
    expect(rootClasses()).toEqual(["light"]);
    // the system listener is gone
    expect(setMediaQuery(DARK, false)).toBe(0);
    expect(rootClasses()).toEqual(["light"]);
  });

  it.each([
    ["dark", ["dark"]],
    ["light", ["light"]],
    ["sepia", []],
  ])("theme %s gives root classes %j", (theme, classes) => {
    settingsStore.setState({ theme: "dark" });
    render(<App />);
    // "sepia" stands for an edited saved entry
    act(() => settingsStore.getState().setTheme(theme as Theme));
    expect(rootClasses()).toEqual(classes);
  });
});

describe("sidebar and pages", () => {
  it("switches pages and shows the statistics only on the queue page", async () => {
    const user = userEvent.setup();
    statsStore.setState({ savedBytes: 5 * 1024 * 1024, processedCount: 12 });
    render(<App />);
    expect(screen.getByText("图片处理工具")).toBeInTheDocument();
    expect(screen.getByText("5.0MB")).toBeInTheDocument();

    await user.click(screen.getByText("压缩设置"));
    expect(settingsStore.getState().currentPage).toBe("compress");
    expect(screen.getByRole("heading", { name: "压缩设置" })).toBeInTheDocument();
    expect(screen.queryByText("统计")).not.toBeInTheDocument();

    await user.click(screen.getByText("设置"));
    expect(screen.getByRole("heading", { name: "通用设置" })).toBeInTheDocument();

    await user.click(screen.getByText("VANTOREL"));
    expect(screen.getByText("图片处理工具")).toBeInTheDocument();
    expect(screen.getByText("统计")).toBeInTheDocument();
  });

  it("shows the queue page for an unknown page id, with no item marked and no statistics", () => {
    settingsStore.setState({ currentPage: "rename" as PageId });
    render(<App />);
    expect(screen.getByText("图片处理工具")).toBeInTheDocument();
    expect(screen.queryByText("统计")).not.toBeInTheDocument();
    const nav = screen.getByText("压缩设置").closest("[role=button]")!;
    expect(nav.className).not.toMatch(/bg-primary/);
  });

  it.each([
    ["watermark", "水印设置"],
    ["benchmark", "性能测试"],
  ])("shows the stored page %s that no item leads to", (page, title) => {
    settingsStore.setState({ currentPage: page as PageId });
    render(<App />);
    expect(screen.getByRole("heading", { name: title })).toBeInTheDocument();
  });
});

describe("general settings", () => {
  it("switches the language of every text at once and stores it", async () => {
    const user = userEvent.setup();
    settingsStore.setState({ currentPage: "settings" });
    render(<App />);
    await user.click(screen.getByRole("button", { name: "English" }));
    expect(screen.getByRole("heading", { name: "General Settings" })).toBeInTheDocument();
    expect(screen.getByText("FUNCTIONS")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "English" })).toHaveAttribute("aria-pressed", "true");
    expect(JSON.parse(localStorage.getItem("app-settings")!).state.language).toBe("en-US");

    await user.click(screen.getByRole("button", { name: "简体中文" }));
    expect(screen.getByRole("heading", { name: "通用设置" })).toBeInTheDocument();
    expect(screen.getByText("功能")).toBeInTheDocument();
  });

  it("marks no choice for a stored value outside the list and stores theme and switches", async () => {
    const user = userEvent.setup();
    settingsStore.setState({ currentPage: "settings", theme: "sepia" as Theme });
    render(<App />);
    const themeCard = screen.getByText("主题设置").closest(".rounded-xl") as HTMLElement;
    for (const b of within(themeCard).getAllByRole("button")) {
      expect(b).toHaveAttribute("aria-pressed", "false");
    }
    await user.click(screen.getByRole("button", { name: "深色模式" }));
    expect(settingsStore.getState().theme).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);

    // the label is not tied to its switch
    await user.click(screen.getByText("自动检查更新"));
    expect(settingsStore.getState().autoUpdate).toBe(true);
    await user.click(screen.getByRole("switch", { name: "自动检查更新" }));
    expect(settingsStore.getState().autoUpdate).toBe(false);
  });
});
