import i18n, { type TextKey } from "./index";
import zhCN from "./zh-CN";
import enUS from "./en-US";

afterEach(async () => {
  await i18n.changeLanguage("zh-CN");
});

describe("texts", () => {
  it("has the same keys in both languages", () => {
    expect(Object.keys(enUS).sort()).toEqual(Object.keys(zhCN).sort());
  });

  it.each([
    ["zh-CN", "已清空 3 个文件", "已清空 1 个文件"],
    ["en-US", "Cleared 3 files", "Cleared 1 files"],
  ])("fills {{count}} without plural forms in %s", async (lng, three, one) => {
    await i18n.changeLanguage(lng);
    expect(i18n.t("main.clearedFiles", { count: 3 })).toBe(three);
    expect(i18n.t("main.clearedFiles", { count: 1 })).toBe(one);
  });

  it("inserts values as plain text, quotation marks included", async () => {
    await i18n.changeLanguage("en-US");
    expect(i18n.t("main.clearConfirmDescription", { tab: i18n.t("main.tab.failed") })).toBe(
      'Are you sure you want to clear the "Failed" list? This action cannot be undone.',
    );
    expect(i18n.t("main.clearConfirmDescription", { tab: "<b>&" })).toContain('"<b>&"');
  });

  it("falls back to Chinese for an unknown language and shows an unknown key as is", async () => {
    await i18n.changeLanguage("fr-FR");
    expect(i18n.t("settings.title")).toBe("通用设置");
    expect(i18n.t("no.such.key" as TextKey)).toBe("no.such.key");
  });
});
