// The performance-test page in the real window at its default size: a run
// over a chosen folder and the table of its results, whose every column can
// be reached. No navigation leads to the page: it is the stored page.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";

import {
  openWindow,
  answerDialog,
  clickWhenReady,
  writePhotoPng,
  saveScreenshot,
  work,
  PAGE_SHOWN,
  WAIT_MS,
} from "./harness.mjs";

const byText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)="${text}"]`);

/**
 * The results box, its card and, for each header cell, its text, its place
 * and its count of line boxes.
 */
function tableLayout(driver) {
  return driver.executeScript(`
    const table = document.querySelector("table");
    const box = table.parentElement;
    const rect = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    const lines = (cell) => { const range = document.createRange(); range.selectNodeContents(cell); return range.getClientRects().length; };
    return {
      box: { ...rect(box), scrollLeft: box.scrollLeft, scrollWidth: box.scrollWidth, clientWidth: box.clientWidth },
      card: rect(box.closest(".rounded-xl")),
      window: window.innerWidth,
      heads: [...table.querySelectorAll("th")].map((th) => ({ text: th.innerText.trim(), ...rect(th), lines: lines(th) })),
    };`);
}

test("benchmark results at 800 x 600: the table scrolls sideways to its last column, headers on one line", async () => {
  const folder = path.join(work, "benchmark");
  fs.mkdirSync(folder, { recursive: true });
  await writePhotoPng(path.join(folder, "a-long-camera-file-name-from-the-first-day-0001.png"), 160, 120, 1);
  await writePhotoPng(path.join(folder, "b.png"), 120, 90, 2);

  const driver = await openWindow();
  try {
    await driver.executeScript(
      `localStorage.setItem("app-settings", JSON.stringify({ state: { language: "zh-CN", theme: "system",
        autoUpdate: true, crashReport: true, currentPage: "benchmark" }, version: 0 })); location.reload();`,
    );
    // The page loaded again shows the performance-test page.
    const choose = byText("button", "选择测试文件夹");
    await driver.wait(
      async () =>
        (await driver.executeScript(PAGE_SHOWN).catch(() => false)) && (await driver.findElements(choose).catch(() => [])).length > 0,
      WAIT_MS,
      "the performance-test page did not show",
    );
    assert.deepEqual(await driver.executeScript("return [innerWidth, innerHeight]"), [800, 600]);
    await answerDialog(driver, () => clickWhenReady(driver, choose), folder);
    await driver.wait(async () => (await driver.findElements(byText("span", folder))).length > 0, WAIT_MS);
    await clickWhenReady(driver, byText("button", "开始测试"));
    await driver.wait(async () => (await driver.findElements(By.css("tbody tr"))).length === 2, WAIT_MS, "no results");

    const before = await tableLayout(driver);
    const names = ["文件名", "原始大小", "压缩后", "压缩率", "压缩时间", "Resize时间"];
    assert.deepEqual(before.heads.map((h) => h.text), names);
    for (const head of before.heads) assert.equal(head.lines, 1, `"${head.text}" wraps: ${JSON.stringify(head)}`);
    // The box stays inside its card and the window; what does not fit in it scrolls.
    const { box, card } = before;
    assert.ok(card.top < box.top && box.bottom < card.bottom && card.right <= before.window, JSON.stringify(before));
    assert.ok(before.box.scrollWidth > before.box.clientWidth, JSON.stringify(before.box));

    await driver.executeScript(`const box = document.querySelector("table").parentElement; box.scrollLeft = box.scrollWidth; box.scrollIntoView({ block: "end" });`);
    const after = await tableLayout(driver);
    const last = after.heads.at(-1);
    assert.ok(after.box.scrollLeft > 0);
    assert.ok(last.left >= after.box.left && last.right <= after.box.right + 1, JSON.stringify(after));
    await saveScreenshot(driver, "benchmark-scrolled.png");
  } finally {
    // The other tests of this run expect the first-start settings.
    await driver.executeScript("localStorage.removeItem('app-settings')").catch(() => {});
    await driver.quit();
  }
});
