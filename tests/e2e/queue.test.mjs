// The page and the shell together: files dropped on the window through the
// native drop path are read and queued by the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import {
  openWindow,
  dropFiles,
  dropListenerReady,
  eventually,
  listRows,
  saveScreenshot,
  writeNoisePng,
  work,
} from "./harness.mjs";

test("files dropped on the window are queued by the page with their sizes and thumbnails", async () => {
  // Outside the home folder: readable only because they were dropped.
  const folder = path.join(work, "photos");
  fs.mkdirSync(folder, { recursive: true });
  const files = [path.join(folder, "sunset.png"), path.join(folder, "harbour.png")];
  await writeNoisePng(files[0], 320, 200, 3);
  await writeNoisePng(files[1], 200, 320, 4);

  const driver = await openWindow();
  try {
    // The queue page subscribes to the drop events once it has loaded.
    await dropListenerReady(driver);
    await dropFiles(driver, files, 400, 200);
    await eventually(
      () => listRows(driver),
      files.map((file) => ({
        text: `${path.basename(file)}\n${(fs.statSync(file).size / 1024).toFixed(1)}KB`,
        thumbnail: "picture",
      })),
    );
    assert.match(await driver.executeScript("return document.body.innerText"), /待处理 \(2\)/);
    await saveScreenshot(driver, "after-drop.png");
  } finally {
    await driver.quit();
  }
});
