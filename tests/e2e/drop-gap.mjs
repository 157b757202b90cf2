// Measures how long the page's main thread stalls while files are added: drops
// them on the window, waits until they are queued and every thumbnail of the
// list has been drawn, and prints the longest gaps two page timers saw and the
// web process's memory before the drop and once the drop has settled. Two
// kinds of drop (VANTOREL_GAP_KIND):
//   large (default): 24 noise PNGs of about 30 MB each;
//   many: 500 small JPEGs (640 x 480, about 60 KB each).
// A measurement, not a test: run.sh does not pick it up; run it with
//   VANTOREL_E2E_ONLY=./drop-gap.mjs tests/e2e/run.sh build
//   VANTOREL_GAP_KIND=many VANTOREL_E2E_ONLY=./drop-gap.mjs tests/e2e/run.sh build
// The pictures are written once into $VANTOREL_GAP_DIR (default
// $TMPDIR/vantorel-drop-gap) and kept there for later runs.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

import { execFileSync } from "node:child_process";

import {
  openWindow,
  dropFiles,
  dropListenerReady,
  thumbnailsSettled,
  writePhotoPng,
  bin,
  webProcessesOf,
  WAIT_MS,
} from "./harness.mjs";

const KIND = process.env.VANTOREL_GAP_KIND || "large";
const COUNT = KIND === "many" ? 500 : 24;
/** How long after the drop has settled the web process's memory is read. */
const SETTLE_MS = 20000;
const WIDTH = 3000;
const HEIGHT = 3333; // 3000 x 3333 RGB: about 30 MB of pixels, stored uncompressed

/** An RGB PNG of random pixels with stored (uncompressed) deflate blocks. */
function writeNoisePng(file, seed) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(zlib.crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(WIDTH, 0);
  header.writeUInt32BE(HEIGHT, 4);
  header[8] = 8;
  header[9] = 2;
  const stride = WIDTH * 3 + 1;
  const raw = Buffer.alloc(stride * HEIGHT);
  const noise = crypto.createHash("sha256").update(String(seed)).digest();
  crypto.randomFillSync(raw);
  for (let y = 0; y < HEIGHT; y++) raw[y * stride] = 0;
  noise.copy(raw, 1); // pictures differ from the first bytes on
  fs.writeFileSync(
    file,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", header),
      chunk("IDAT", zlib.deflateSync(raw, { level: 0 })),
      chunk("IEND", Buffer.alloc(0)),
    ]),
  );
}

/** A 640 x 480 JPEG that looks like a photo, written by libvips. */
async function writeSmallJpeg(file, seed) {
  const png = `${file}.png`;
  await writePhotoPng(png, 640, 480, seed);
  execFileSync("vips", ["copy", png, `${file}[Q=90]`]);
  fs.unlinkSync(png);
}

async function pictures() {
  const folder = process.env.VANTOREL_GAP_DIR || path.join(os.tmpdir(), "vantorel-drop-gap");
  fs.mkdirSync(folder, { recursive: true });
  const files = [];
  for (let i = 1; i <= COUNT; i++) {
    if (KIND === "many") {
      const file = path.join(folder, `photo-${String(i).padStart(3, "0")}.jpg`);
      if (!fs.existsSync(file) || fs.statSync(file).size === 0) await writeSmallJpeg(file, i);
      files.push(file);
    } else {
      const file = path.join(folder, `noise-${String(i).padStart(2, "0")}.png`);
      if (!fs.existsSync(file) || fs.statSync(file).size < 29e6) writeNoisePng(file, i);
      files.push(file);
    }
  }
  return files;
}

/** The web processes of the program this run started (it runs our build's binary). */
function webProcesses() {
  const program = fs.realpathSync(bin);
  const out = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let exe;
    try {
      exe = fs.readlinkSync(`/proc/${name}/exe`);
    } catch {
      continue;
    }
    if (exe !== program) continue;
    out.push(...webProcessesOf(Number(name)));
  }
  return out;
}

/** Resident memory of the web processes in MiB (VmRSS, summed). */
function webProcessMemory() {
  let kib = 0;
  for (const pid of webProcesses()) {
    const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    kib += Number(status.match(/^VmRSS:\s+(\d+) kB/m)[1]);
  }
  return Math.round(kib / 1024);
}

const loadAverage = () => fs.readFileSync("/proc/loadavg", "utf8").trim();

/** Starts two page timers: one every 250 ms, one as often as the page lets it run. */
function startRecorder(driver) {
  return driver.executeScript(`
    const rec = (window.__gap = { coarse: 0, fine: 0 });
    let coarseLast = performance.now();
    rec.coarseTimer = setInterval(() => {
      const now = performance.now();
      rec.coarse = Math.max(rec.coarse, now - coarseLast);
      coarseLast = now;
    }, 250);
    let fineLast = performance.now();
    const fine = () => {
      const now = performance.now();
      rec.fine = Math.max(rec.fine, now - fineLast);
      fineLast = now;
      rec.fineTimer = setTimeout(fine, 4);
    };
    rec.fineTimer = setTimeout(fine, 4);`);
}

/** The longest gaps so far, and starts the next phase's figures afresh. */
function takeGaps(driver) {
  return driver.executeScript(`
    const rec = window.__gap;
    const out = { coarse: Math.round(rec.coarse), fine: Math.round(rec.fine) };
    rec.coarse = 0;
    rec.fine = 0;
    return out;`);
}

const files = await pictures();
const bytes = files.reduce((sum, f) => sum + fs.statSync(f).size, 0);
console.log(`${COUNT} ${KIND === "many" ? "JPEGs" : "PNGs"}, ${(bytes / 1048576).toFixed(1)} MB in all`);
console.log(`load average at the start: ${loadAverage()}`);

const driver = await openWindow();
try {
  await driver.wait(
    () => driver.executeScript("return document.body.innerText.includes('拖拽图片到此处')"),
    WAIT_MS,
    "the queue page did not show",
  );
  // The queue page subscribes to the drop events once it has loaded: a drop
  // before that reaches nobody.
  await dropListenerReady(driver);
  // A second of the timers running before the drop, part of the measurement.
  await startRecorder(driver);
  await driver.sleep(1000);
  const memoryBefore = webProcessMemory();

  const started = Date.now();
  await dropFiles(driver, files);
  await driver.wait(
    () => driver.executeScript(`return document.body.innerText.includes("待处理 (${COUNT})")`),
    600000,
  );
  const queued = Date.now();
  const added = await takeGaps(driver);

  // Every row brought into view until its thumbnail has been drawn.
  await thumbnailsSettled(driver, COUNT, 600000);
  await driver.sleep(1000);
  const drawn = Date.now();
  const shown = await takeGaps(driver);
  const pictured = await driver.executeScript(
    `return [...document.querySelectorAll('[role="tabpanel"] [data-testid="file-row"] img')].filter((i) => i.naturalWidth > 0).length`,
  );
  const sizes = await driver.executeScript(
    `return [...document.querySelectorAll('[role="tabpanel"] [data-testid="file-row"]')].map((r) => r.innerText.trim().replace(/\\s+/g, " "))`,
  );
  const shownSize = (size) => (size < 1048576 ? `${(size / 1024).toFixed(1)}KB` : `${(size / 1048576).toFixed(1)}MB`);
  assert.deepEqual(
    sizes,
    files.map((f) => `${path.basename(f)} ${shownSize(fs.statSync(f).size)}`),
  );

  console.log(`queued after ${queued - started} ms; thumbnails drawn ${drawn - queued - 1000} ms later (${pictured} pictures)`);
  console.log(`longest gap while adding:      250 ms timer ${added.coarse} ms, fine timer ${added.fine} ms`);
  console.log(`longest gap while thumbnailing: 250 ms timer ${shown.coarse} ms, fine timer ${shown.fine} ms`);
  await driver.sleep(SETTLE_MS);
  console.log(`web process memory: ${memoryBefore} MiB before the drop, ${webProcessMemory()} MiB ${SETTLE_MS / 1000} s after it settled`);
  console.log(`load average at the end: ${loadAverage()}`);
} finally {
  await driver.quit();
}
