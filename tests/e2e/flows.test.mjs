// The main flows as a user goes through them in the real window: files
// dropped through the native drop path, clicks and typing on the page, and
// what ends up on the screen, in local storage and on disk.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By, Key } from "selenium-webdriver";

import {
  openWindow,
  dropFiles,
  dropListenerReady,
  answerDialog,
  clickWhenReady,
  eventually,
  listRows,
  writePhotoPng,
  vipsConvert,
  imageHeader,
  saveScreenshot,
  work,
  WAIT_MS,
} from "./harness.mjs";

const home = process.env.HOME;

/** Sizes as the lists show them (no exact halves occur for whole byte counts). */
function formatSize(bytes) {
  if (bytes < 1024) return `${bytes}B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)}KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)}MB`;
}

/** The sidebar's saved total for a total of zero or more bytes. */
function formatSavedBytes(bytes) {
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(0)}KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)}MB`;
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const xpathText = (text) => `"${text}"`;
const byText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${xpathText(text)}]`);
const byStart = (tag, text) => By.xpath(`//${tag}[starts-with(normalize-space(.), ${xpathText(text)})]`);

function bodyText(driver) {
  return driver.executeScript("return document.body.innerText");
}

async function waitForText(driver, pattern, timeout = WAIT_MS) {
  try {
    await driver.wait(async () => pattern.test(await bodyText(driver)), timeout);
  } catch {
    assert.fail(`${pattern} did not show; the page reads:\n${await bodyText(driver)}`);
  }
}

function tabLabels(driver) {
  return driver.executeScript(`return [...document.querySelectorAll('[role="tab"]')].map((t) => t.innerText.trim())`);
}

function savedStats(driver) {
  return driver.executeScript(
    "return JSON.parse(localStorage.getItem('app-stats') || 'null')?.state ?? { processedCount: 0, savedBytes: 0 }",
  );
}

async function sidebarFigure(driver, label) {
  const figure = await driver.findElement(By.xpath(`//span[normalize-space(.)=${xpathText(label)}]/following-sibling::span`));
  return figure.getText();
}


/** Opens the window on the queue page, once its drop listener is in place. */
async function openQueuePage() {
  const driver = await openWindow();
  await waitForText(driver, /拖拽图片到此处/);
  await dropListenerReady(driver);
  return driver;
}

/** Presses Start and waits until the batch's reply has been applied. */
async function compressQueue(driver, count) {
  const start = await clickWhenReady(driver, byText("button", `开始压缩 (${count})`));
  await driver.wait(
    async () => (await start.getText()) === "开始压缩 (0)" && (await start.isEnabled()),
    WAIT_MS,
    "the batch did not end",
  );
}

/** Photo-like inputs: name -> [width, height]; .jpg and .webp are made from a PNG by libvips. */
async function writePhotos(folder, photos) {
  fs.mkdirSync(folder, { recursive: true });
  let seed = 1;
  const files = {};
  for (const [name, [width, height]] of Object.entries(photos)) {
    const file = path.join(folder, name);
    const ext = path.extname(name);
    if (ext === ".png") {
      await writePhotoPng(file, width, height, seed++);
    } else {
      const source = path.join(folder, `.source-${name}.png`);
      await writePhotoPng(source, width, height, seed++);
      await vipsConvert(source, ext === ".tiff" ? file : `${file}[Q=95]`);
      fs.rmSync(source);
    }
    files[name] = file;
  }
  return files;
}

function listFolder(folder) {
  return fs.existsSync(folder) ? fs.readdirSync(folder) : [];
}

test("dropped photos are compressed with Start: lists, files on disk, statistics", async () => {
  // Outside the home folder: readable only because they are dropped.
  const folder = path.join(work, "flow-drop");
  const files = await writePhotos(folder, {
    "日落 #1 (50%).png": [480, 360],
    "harbour.jpg": [640, 480],
    "meadow.webp": [400, 300],
    "scan.tiff": [200, 150],
  });
  const notes = path.join(folder, "notes.txt");
  fs.writeFileSync(notes, "not a picture");
  // A JPEG cut off half way: the page queues it, the batch fails it.
  const broken = path.join(folder, "broken.jpg");
  const jpeg = fs.readFileSync(files["harbour.jpg"]);
  fs.writeFileSync(broken, jpeg.subarray(0, jpeg.length >> 1));

  const output = path.join(home, "Compressed");
  const before = new Set(listFolder(output));
  const driver = await openQueuePage();
  try {
    const stats0 = await savedStats(driver);

    // Three images and a text file: three pending entries, in drop order.
    const dropped = [files["日落 #1 (50%).png"], notes, files["harbour.jpg"], files["meadow.webp"]];
    await dropFiles(driver, dropped);
    const first = ["日落 #1 (50%).png", "harbour.jpg", "meadow.webp"];
    await eventually(
      () => listRows(driver),
      first.map((name) => ({ text: `${name}\n${formatSize(fs.statSync(files[name]).size)}`, thumbnail: "picture" })),
    );
    assert.deepEqual(await tabLabels(driver), ["待处理 (3)", "已完成 (0)", "失败 (0)"]);

    // A later drop: the damaged JPEG and a TIFF join, a file already pending
    // does not. The web view cannot draw a TIFF: the page drops its picture
    // and the box stays plain. The page ignores a drop within a second of the
    // last one it took (the first drop's rows show that it took it): let
    // more than that pass, by the page's clock.
    const tookFirst = await driver.executeScript("return Date.now()");
    await driver.wait(async () => (await driver.executeScript("return Date.now()")) - tookFirst > 1000, WAIT_MS);
    await dropFiles(driver, [broken, files["harbour.jpg"], files["scan.tiff"]]);
    await eventually(async () => (await listRows(driver)).slice(3), [
      { text: `broken.jpg\n${formatSize(fs.statSync(broken).size)}`, thumbnail: "picture" },
      { text: `scan.tiff\n${formatSize(fs.statSync(files["scan.tiff"]).size)}`, thumbnail: "plain" },
    ]);
    assert.equal((await listRows(driver)).length, 5);
    const pending = [...first, "scan.tiff"];

    const compressing = new Date();
    await compressQueue(driver, 5);
    const compressed = new Date();
    assert.deepEqual(await tabLabels(driver), ["待处理 (0)", "已完成 (4)", "失败 (1)"]);
    assert.match(await bodyText(driver), /没有待处理的文件/);

    // The files: one per photo in the default folder, named after it, in its
    // own format (JPEG for a TIFF).
    const written = listFolder(output).filter((name) => !before.has(name));
    const loaders = { ".png": "pngload", ".jpg": "jpegload", ".webp": "webpload" };
    const outputs = {};
    for (const name of pending) {
      const stem = path.parse(name).name;
      const ext = name.endsWith(".tiff") ? ".jpg" : path.extname(name);
      const pattern = new RegExp(`^${escape(stem)}_\\d{8}_\\d{6}_Q80_original${escape(ext)}$`);
      const matches = written.filter((w) => pattern.test(w));
      assert.equal(matches.length, 1, `${name}: ${written.join(", ")}`);
      outputs[name] = path.join(output, matches[0]);
      const header = await imageHeader(outputs[name]);
      const input = await imageHeader(files[name]);
      assert.deepEqual(header, { loader: loaders[ext], width: input.width, height: input.height });
    }
    assert.equal(written.length, 4, written.join(", "));

    // The completed list: one day group, each photo with "size → new size".
    await clickWhenReady(driver, byStart("button", "已完成"));
    await driver.wait(async () => (await listRows(driver)).length === 4, WAIT_MS, "completed rows");
    const day = (date) =>
      date.toLocaleDateString("zh-CN", { year: "numeric", month: "long", day: "numeric", weekday: "long" });
    const groups = await driver.executeScript(
      `return [...document.querySelectorAll('[data-testid="day-group"]')].map((g) => [...g.firstElementChild.children].map((c) => c.innerText.trim()).join(" "))`,
    );
    assert.equal(groups.length, 1);
    assert.match(groups[0], /^(\d{4}年\d{1,2}月\d{1,2}日星期.) \(4 个文件\)$/);
    // The day the batch ended, between the press of Start and its end.
    assert.ok([day(compressing), day(compressed)].includes(groups[0].split(" ")[0]), groups[0]);
    const completed = (await listRows(driver)).map((r) => r.text);
    for (const name of pending) {
      const line = `${name}\n${formatSize(fs.statSync(files[name]).size)} → ${formatSize(fs.statSync(outputs[name]).size)}`;
      const row = completed.find((text) => text.startsWith(`${name}\n`));
      assert.ok(row, `${name} is not in the completed list: ${completed.join(" | ")}`);
      assert.match(row, new RegExp(`^${escape(line)}\\s*\\d\\d:\\d\\d$`));
    }
    await saveScreenshot(driver, "completed.png");

    // The failed list holds the damaged file.
    await clickWhenReady(driver, byStart("button", "失败"));
    await driver.wait(async () => (await listRows(driver)).length === 1, WAIT_MS, "failed rows");
    assert.equal((await listRows(driver))[0].text, `broken.jpg\n${formatSize(fs.statSync(broken).size)}`);
    assert.equal(listFolder(output).filter((w) => w.startsWith("broken_")).length, 0);

    // Clearing the failed list after the confirmation; the others stay. The
    // confirming click waits until the dialog has come to rest and takes clicks.
    await clickWhenReady(driver, byText("button", "清空"));
    await waitForText(driver, /确定要清空当前"失败"列表吗？此操作不可撤销。/);
    await clickWhenReady(driver, By.xpath(`//*[@role="alertdialog"]//button[normalize-space(.)="确认清空"]`));
    await driver.wait(async () => (await tabLabels(driver))[2] === "失败 (0)", WAIT_MS, "the failed list was not cleared");
    assert.deepEqual(await tabLabels(driver), ["待处理 (0)", "已完成 (4)", "失败 (0)"]);

    // The statistics: kept in local storage and shown in the sidebar.
    const saved = pending.reduce((sum, name) => sum + fs.statSync(files[name]).size - fs.statSync(outputs[name]).size, 0);
    assert.ok(saved > 0);
    const stats1 = await savedStats(driver);
    assert.deepEqual(stats1, { processedCount: stats0.processedCount + 4, savedBytes: stats0.savedBytes + saved });
    assert.equal((await sidebarFigure(driver, "已处理")).replace(/\D/g, ""), String(stats1.processedCount));
    assert.equal(await sidebarFigure(driver, "已节省"), formatSavedBytes(stats1.savedBytes));
  } finally {
    await driver.quit();
  }
});

test("the compression settings page shapes the batch: WebP of the chosen width in the typed folder", async () => {
  const folder = path.join(work, "flow-settings");
  const files = await writePhotos(folder, { "wide.png": [640, 480], "portrait.jpg": [300, 400] });
  const output = path.join(work, "web output", "第一批");

  const driver = await openQueuePage();
  try {
    // One photo through the file dialog that a click on the drop zone opens.
    await answerDialog(driver, () => clickWhenReady(driver, By.css('[data-testid="drop-zone"]')), files["wide.png"]);
    await eventually(() => listRows(driver), [
      { text: `wide.png\n${formatSize(fs.statSync(files["wide.png"]).size)}`, thumbnail: "picture" },
    ]);

    await clickWhenReady(driver, byText("div", "压缩设置"));
    await waitForText(driver, /压缩质量/);

    // Quality 60 with the keyboard on the slider.
    const slider = await driver.findElement(By.css('[role="slider"]'));
    await slider.sendKeys(Key.HOME, Key.PAGE_UP, Key.PAGE_UP, Key.PAGE_UP, Key.PAGE_UP, Key.PAGE_UP, Key.PAGE_UP);
    await eventually(() => slider.getAttribute("aria-valuenow"), "60");
    await waitForText(driver, /\b60%/);

    const widthField = await driver.findElement(By.css('input[aria-label="宽度"]'));
    await widthField.sendKeys("160");
    await eventually(() => widthField.getAttribute("value"), "160");
    await clickWhenReady(driver, byText("button", "WebP"));
    await eventually(async () => (await driver.findElement(byText("button", "WebP"))).getAttribute("aria-pressed"), "true");
    const outputField = await driver.findElement(By.css('input[aria-label="输出路径"]'));
    await outputField.sendKeys(output);
    await eventually(() => outputField.getAttribute("value"), output);

    // A photo dropped while this page shows waits on the queue page, and the
    // settings are those of the next batch.
    await dropFiles(driver, [files["portrait.jpg"]]);
    await clickWhenReady(driver, byText("span", "VANTOREL"));
    await waitForText(driver, /待处理 \(2\)/);
    const chip = await driver.findElement(By.xpath(`//button[.//span[normalize-space(.)=${xpathText(output)}]]`));
    assert.equal(await chip.getText(), output);

    await compressQueue(driver, 2);
    assert.deepEqual(await tabLabels(driver), ["待处理 (0)", "已完成 (2)", "失败 (0)"]);
    const written = listFolder(output).sort();
    assert.equal(written.length, 2, written.join(", "));
    const expected = { wide: [160, 120], portrait: [160, 213] };
    for (const [stem, [width, height]] of Object.entries(expected)) {
      const name = written.find((w) => w.startsWith(`${stem}_`));
      assert.match(name ?? "", new RegExp(`^${stem}_\\d{8}_\\d{6}_Q60_w160\\.webp$`), written.join(", "));
      const header = await imageHeader(path.join(output, name));
      assert.equal(header.loader, "webpload");
      assert.equal(header.width, width);
      assert.ok(Math.abs(header.height - height) <= 1, `${name}: ${header.height}`);
    }
  } finally {
    await driver.quit();
  }
});

test("language and theme chosen on the settings page are back after a restart, the queue is not", async () => {
  const folder = path.join(work, "flow-language");
  const files = await writePhotos(folder, { "lake.png": [120, 90] });
  let driver = await openQueuePage();
  try {
    await dropFiles(driver, [files["lake.png"]]);
    await waitForText(driver, /待处理 \(1\)/);

    await clickWhenReady(driver, byText("div", "设置"));
    await waitForText(driver, /通用设置/);
    await clickWhenReady(driver, byText("button", "English"));
    await waitForText(driver, /General Settings/);
    await clickWhenReady(driver, byText("button", "Dark Mode"));
    // The page puts the theme on the root element after it has drawn the choice.
    await eventually(() => driver.executeScript("return document.documentElement.className"), "dark");
    const text = await bodyText(driver);
    for (const shown of ["FUNCTIONS", "Compress", "Language", "Theme", "Other Settings", "Auto Check for Updates"]) {
      assert.ok(text.includes(shown), `${shown} is not shown:\n${text}`);
    }
    assert.doesNotMatch(text, /通用设置|功能|压缩设置/);
    await driver.quit();

    driver = await openWindow();
    await waitForText(driver, /General Settings/);
    // The theme goes on the root element once the page has drawn its first view.
    await eventually(() => driver.executeScript("return document.documentElement.className"), "dark");
    // The web view's own parts of controls are drawn dark too.
    assert.equal(await driver.executeScript("return getComputedStyle(document.documentElement).colorScheme"), "dark");
    const pressed = await driver.executeScript(
      `return [...document.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.innerText.trim())`,
    );
    assert.deepEqual(pressed, ["English", "Dark Mode"]);
    await saveScreenshot(driver, "settings-english-dark.png");

    await clickWhenReady(driver, byText("span", "VANTOREL"));
    await waitForText(driver, /Drag images here/);
    const main = await bodyText(driver);
    assert.match(main, /Image Processing Tool/);
    assert.doesNotMatch(main, /Pending|lake\.png|Start Compression/);
  } finally {
    // The other tests of this run expect the first-start settings.
    await driver.executeScript("localStorage.removeItem('app-settings')").catch(() => {});
    await driver.quit().catch(() => {});
  }
});
