// The queue lists' thumbnails in the real web view: a large photo is shown
// from a small copy of its centre square, made off the page's script thread;
// what the web view cannot decode (a TIFF, random bytes, an empty file)
// keeps a plain box, and a truncated picture does not hold up the rest.
import { test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import { openWindow, dropFiles, dropListenerReady, writePng, writeNoisePng, vipsConvert, work, WAIT_MS } from "./harness.mjs";

/**
 * Per row of the pending list: its text, whether its thumbnail box has
 * settled (a picture drawn, or no picture: the page drops one the web view
 * cannot decode), and the picture's size and three pixels (left, centre, right).
 */
function thumbnails(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('[role="tabpanel"] [data-testid="file-row"]')].map((row) => {
      const img = row.querySelector("img");
      const text = row.innerText.trim().replace(/\\s+/g, " ");
      if (!img) return { text, settled: true, picture: null };
      if (!img.complete || img.naturalWidth === 0) {
        img.scrollIntoView({ block: "nearest" });
        return { text, settled: false, picture: null };
      }
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(img, 0, 0);
      const y = Math.floor(canvas.height / 2);
      const at = (x) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)];
      return {
        text,
        settled: true,
        picture: {
          width: img.naturalWidth,
          height: img.naturalHeight,
          left: at(2),
          centre: at(Math.floor(canvas.width / 2)),
          right: at(canvas.width - 3),
        },
      };
    });`);
}

const near = (rgb, expected) => rgb.every((v, i) => Math.abs(v - expected[i]) <= 24);

test("thumbnails: a small copy of a large photo's centre square; plain for what cannot be decoded", async () => {
  const folder = path.join(work, "thumbnails");
  fs.mkdirSync(folder, { recursive: true });
  // Wide: red | green | blue in thirds, so that its centre square is mostly green
  // with red and blue at its edges.
  const wide = path.join(folder, "wide.png");
  await writePng(wide, 1200, 600, (x, _y, c) => (c === Math.floor(x / 400) ? 255 : 0), 6);
  // Tall and smaller than a thumbnail.
  const tall = path.join(folder, "tall.png");
  await writePng(tall, 40, 90, (_x, _y, c) => (c === 2 ? 200 : 40), 6);
  const scan = path.join(folder, "scan.tiff");
  const source = path.join(folder, "scan-source.png");
  await writeNoisePng(source, 64, 64, 9);
  await vipsConvert(source, scan);
  const truncated = path.join(folder, "truncated.png");
  fs.writeFileSync(truncated, fs.readFileSync(wide).subarray(0, Math.floor(fs.statSync(wide).size / 2)));
  const random = path.join(folder, "random.jpg");
  fs.writeFileSync(random, crypto.randomBytes(100000));
  const empty = path.join(folder, "empty.webp");
  fs.writeFileSync(empty, "");
  const paths = [wide, tall, scan, truncated, random, empty];

  const driver = await openWindow();
  try {
    await dropListenerReady(driver);
    await dropFiles(driver, paths);
    await driver.wait(async () => {
      const rows = await thumbnails(driver);
      return rows.length === paths.length && rows.every((r) => r.settled);
    }, WAIT_MS, "the thumbnails did not settle");

    const rows = await thumbnails(driver);
    const kb = (file) => {
      const bytes = fs.statSync(file).size;
      return bytes < 1024 ? `${bytes}B` : `${(bytes / 1024).toFixed(1)}KB`;
    };
    assert.deepEqual(
      rows.map((r) => r.text),
      paths.map((p) => `${path.basename(p)} ${kb(p)}`),
    );

    const [big, small, tiff, , random, empty] = rows.map((r) => r.picture);
    assert.deepEqual([big.width, big.height], [96, 96]);
    assert.ok(near(big.centre, [0, 255, 0]), JSON.stringify(big));
    assert.ok(near(big.left, [255, 0, 0]), JSON.stringify(big));
    assert.ok(near(big.right, [0, 0, 255]), JSON.stringify(big));

    assert.ok(small.width === small.height && small.width <= 96, JSON.stringify(small));
    assert.ok(near(small.centre, [40, 40, 200]), JSON.stringify(small));

    assert.deepEqual([tiff, random, empty], [null, null, null]);
  } finally {
    await driver.quit();
  }
});
