// The page and the shell together: files dropped on the window through the
// native drop path are read and queued by the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { openWindow, dropFiles, dropListenerReady, writeNoisePng, work, artifacts, WAIT_MS } from "./harness.mjs";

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
    await driver.wait(
      () => driver.executeScript("return [...document.images].filter((i) => i.complete && i.naturalWidth > 0).length === 2"),
      WAIT_MS,
    );
    const text = await driver.executeScript("return document.body.innerText");
    for (const file of files) {
      assert.match(text, new RegExp(`${path.basename(file)}\\s+${(fs.statSync(file).size / 1024).toFixed(1)}KB`));
    }
    assert.match(text, /待处理 \(2\)/);
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)))",
    );
    fs.writeFileSync(path.join(artifacts, "after-drop.png"), Buffer.from(await driver.takeScreenshot(), "base64"));
  } finally {
    await driver.quit();
  }
});
