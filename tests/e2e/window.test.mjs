// The real window under automation: the embedded page, the bridge, the
// access check, the file-system scope and the native drop path.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import {
  openWindow,
  call,
  recordDragEvents,
  dropFiles,
  writeNoisePng,
  byteSum,
  saveScreenshot,
  work,
  PAGE_SHOWN,
  WAIT_MS,
} from "./harness.mjs";

const home = process.env.HOME;
// Outside the home folder, so outside the compiled file-system scope.
const outside = path.join(work, "outside");
let driver;

before(async () => {
  fs.mkdirSync(outside, { recursive: true });
  driver = await openWindow();
});

after(async () => {
  if (driver) await driver.quit();
});

test("the window shows the embedded page", async () => {
  // openWindow has waited until the page has drawn its first view.
  const text = await driver.executeScript("return document.body.innerText");
  assert.match(text, /VANTOREL/i);
  assert.equal(await driver.getCurrentUrl(), "vantorel://localhost/index.html");
  await saveScreenshot(driver, "window.png");
});

test("an own command reaches the command handler", async () => {
  const folder = path.join(home, "chosen-output");
  const reply = await call(driver, "get_output_path", { outputPath: folder });
  assert.deepEqual([reply.ok, reply.value], [true, folder]);
  assert.ok(fs.statSync(folder).isDirectory());
});

test("refused and failed calls come back with their exact texts", async () => {
  const cases = [
    ["no_such_command", {}, "Command no_such_command not found"],
    ["Get_output_path", { outputPath: "" }, "Command Get_output_path not found"],
    [
      "get_output_path",
      { outputPath: null },
      "invalid args `outputPath` for command `get_output_path`: invalid type: null, expected a string",
    ],
    ["plugin:fs|stat", { path: home }, "Command plugin:fs|stat not allowed by ACL"],
    ["plugin:opener|open_path", { path: home }, "Command plugin:opener|open_path not allowed by ACL"],
    ["plugin:window|set_title", { title: "x" }, "Command plugin:window|set_title not allowed by ACL"],
    ["plugin:fs|scope-app-index", {}, "Command scope-app-index not found"],
    ["plugin:dialog|save", {}, "Command save not found"],
    ["plugin:fs|read_file", {}, "invalid args `path` for command `read_file`: command read_file missing required key path"],
    ["plugin:opener|open_url", { url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
    [
      "plugin:opener|reveal_item_in_dir",
      { paths: ["/no/such/output.jpg"] },
      "failed to reveal /no/such/output.jpg in the file manager: No such file or directory",
    ],
  ];
  for (const [cmd, args, error] of cases) {
    const reply = await call(driver, cmd, args);
    assert.deepEqual({ cmd, ok: reply.ok, error: reply.error }, { cmd, ok: false, error });
  }
});

test("a dropped file becomes readable before the page hears of the drop", async () => {
  const file = path.join(outside, "dropped photo.bin");
  const bytes = crypto.randomBytes(3000);
  fs.writeFileSync(file, bytes);

  const refused = await call(driver, "plugin:fs|read_file", { path: file });
  assert.deepEqual(refused, { ...refused, ok: false, error: `forbidden path: ${file}` });

  await recordDragEvents(driver);
  // The page reads the file from within its drop callback, as the queue page does.
  await driver.executeScript(function (file) {
    const internals = window.__VANTOREL_INTERNALS__;
    window.__readInDrop = null;
    const previous = window.__dragEvents.push.bind(window.__dragEvents);
    window.__dragEvents.push = (message) => {
      if (message.event === "vantorel://drag-drop") {
        const ok = internals.transformCallback((v) => (window.__readInDrop = { ok: true, bytes: v.length }), true);
        const fail = internals.transformCallback((e) => (window.__readInDrop = { ok: false, error: e }), true);
        internals.ipc("plugin:fs|read_file", ok, fail, JSON.stringify({ path: file }));
      }
      return previous(message);
    };
  }, file);
  await dropFiles(driver, [file], 200, 150);
  await driver.wait(() => driver.executeScript("return window.__readInDrop"), WAIT_MS);
  assert.deepEqual(await driver.executeScript("return window.__readInDrop"), { ok: true, bytes: 3000 });

  const events = await driver.executeScript("return window.__dragEvents");
  const kinds = events.map((e) => e.event);
  assert.deepEqual(kinds, ["vantorel://drag-enter", "vantorel://drag-over", "vantorel://drag-drop"]);
  const scale = await driver.executeScript("return window.devicePixelRatio");
  assert.deepEqual(events[0].payload, { paths: [file], position: { x: 200 * scale, y: 150 * scale } });
  assert.deepEqual(events[1].payload, { position: { x: 200 * scale, y: 150 * scale } });
  assert.deepEqual(events[2].payload, { paths: [file], position: { x: 200 * scale, y: 150 * scale } });

  const read = await call(driver, "plugin:fs|read_file", { path: file });
  assert.equal(read.ok, true);
  assert.deepEqual(read.value, { bytes: 3000, head: [...bytes.subarray(0, 16)], sum: byteSum(bytes) });
});

test("a dropped folder makes files in its sub-folders readable, and listable", async () => {
  const folder = path.join(outside, "album");
  fs.mkdirSync(path.join(folder, "2024"), { recursive: true });
  fs.writeFileSync(path.join(folder, "2024", "a.jpg"), "jpeg-ish");
  fs.symlinkSync("2024", path.join(folder, "latest"));

  await dropFiles(driver, [folder]);
  const read = await call(driver, "plugin:fs|read_file", { path: path.join(folder, "2024", "a.jpg") });
  assert.deepEqual([read.ok, read.value.bytes], [true, 8]);

  const listed = await call(driver, "plugin:fs|read_dir", { path: folder });
  assert.equal(listed.ok, true);
  const byName = Object.fromEntries(listed.value.map((e) => [e.name, e]));
  assert.deepEqual(byName["2024"], { name: "2024", isDirectory: true, isFile: false, isSymlink: false });
  assert.deepEqual(byName["latest"], { name: "latest", isDirectory: false, isFile: false, isSymlink: true });

  const notAFile = await call(driver, "plugin:fs|read_file", { path: folder });
  assert.equal(notAFile.ok, false);
  assert.match(notAFile.error, /^failed to read file at path: .*album with error: Is a directory$/);
});

test("a 20 MB file arrives as a Uint8Array", async (t) => {
  const file = path.join(home, "large.bin");
  const bytes = crypto.randomBytes(20 * 1024 * 1024);
  fs.writeFileSync(file, bytes);
  const read = await call(driver, "plugin:fs|read_file", { path: file });
  assert.equal(read.ok, true);
  assert.deepEqual(read.value, { bytes: bytes.length, head: [...bytes.subarray(0, 16)], sum: byteSum(bytes) });
  t.diagnostic(`read_file of 20 MiB: ${read.ms.toFixed(1)} ms`);
});

test("a file's bytes arrive in a buffer the page can move to a worker without copying it", async () => {
  const file = path.join(home, "moved.bin");
  const bytes = crypto.randomBytes(5 * 1024 * 1024 + 3);
  fs.writeFileSync(file, bytes);
  const moved = await driver.executeAsyncScript(function (file, done) {
    const internals = window.__VANTOREL_INTERNALS__;
    const fail = internals.transformCallback((error) => done({ error }), true);
    const ok = internals.transformCallback((array) => {
      const sum = "onmessage = (e) => { const a = new Uint8Array(e.data.buffer, e.data.offset, e.data.length); " +
        "let s = 0; for (let i = 0; i < a.length; i++) s = (s + a[i]) >>> 0; postMessage({ length: a.length, sum: s }); };";
      const worker = new Worker(URL.createObjectURL(new Blob([sum], { type: "text/javascript" })));
      worker.onmessage = (e) => done({ ...e.data, leftInPage: array.byteLength });
      try {
        worker.postMessage({ buffer: array.buffer, offset: array.byteOffset, length: array.byteLength }, [array.buffer]);
      } catch (error) {
        done({ error: String(error) });
      }
    }, true);
    internals.ipc("plugin:fs|read_file", ok, fail, JSON.stringify({ path: file }));
  }, file);
  assert.deepEqual(moved, { length: bytes.length, sum: byteSum(bytes), leftInPage: 0 });
});

test("a batch from the page writes its files while the page stays responsive", async (t) => {
  const inputs = path.join(home, "batch-in");
  const output = path.join(home, "batch-out");
  fs.mkdirSync(inputs, { recursive: true });
  const items = [];
  for (let i = 0; i < 12; i++) {
    const file = path.join(inputs, `noise-${i}.png`);
    await writeNoisePng(file, 1600, 1200, i + 1);
    items.push({ inputPath: file, outputPath: output });
  }
  const options = { quality: 80, keep_ratio: true, format: "webp", suffix: "", overwrite: false, resize_algorithm: "lanczos3" };
  // The batch, then at once a quick call: the main thread answers the quick
  // call while the batch runs on the workers, whatever the machine's speed.
  const quick = await driver.executeAsyncScript(function (items, options, output, done) {
    const internals = window.__VANTOREL_INTERNALS__;
    window.__batch = null;
    const batchOk = internals.transformCallback((v) => (window.__batch = { ok: true, value: v }), true);
    const batchFail = internals.transformCallback((e) => (window.__batch = { ok: false, error: e }), true);
    internals.ipc("batch_compress_images", batchOk, batchFail, JSON.stringify({ items, options }));

    const started = performance.now();
    const ok = internals.transformCallback(
      (value) => done({ ok: true, value, batchRunning: window.__batch === null, ms: performance.now() - started }),
      true,
    );
    const fail = internals.transformCallback((error) => done({ ok: false, error }), true);
    internals.ipc("get_output_path", ok, fail, JSON.stringify({ outputPath: output }));
  }, items, options, output);
  assert.deepEqual([quick.ok, quick.value, quick.batchRunning], [true, output, true]);
  await driver.wait(() => driver.executeScript("return window.__batch"), WAIT_MS);
  const batch = await driver.executeScript("return window.__batch");
  assert.equal(batch.ok, true, JSON.stringify(batch));
  assert.equal(batch.value.success, true);
  assert.equal(batch.value.results.length, items.length);
  for (const result of batch.value.results) assert.ok(fs.statSync(result.output_path).size > 0);
  t.diagnostic(`get_output_path answered after ${quick.ms.toFixed(1)} ms while the batch ran`);
});

test("image commands run as tasks: concurrent calls each get their own reply", async () => {
  const inputs = path.join(home, "single-in");
  fs.mkdirSync(inputs, { recursive: true });
  const files = [];
  for (let i = 0; i < 4; i++) {
    const file = path.join(inputs, `single-${i}.png`);
    await writeNoisePng(file, 800, 600, 100 + i);
    files.push(file);
  }
  const options = { quality: 75, keep_ratio: true, format: "jpg", suffix: "", overwrite: false, resize_algorithm: "bilinear", width: 400 };
  const replies = await driver.executeAsyncScript(function (files, options, done) {
    const internals = window.__VANTOREL_INTERNALS__;
    const one = (inputPath) =>
      new Promise((resolve) => {
        const ok = internals.transformCallback((value) => resolve({ ok: true, value }), true);
        const fail = internals.transformCallback((error) => resolve({ ok: false, error }), true);
        internals.ipc("compress_image", ok, fail, JSON.stringify({ inputPath, outputPath: "", options }));
      });
    Promise.all(files.map(one)).then(done);
  }, files, options);
  assert.equal(replies.length, files.length);
  const outputs = new Set();
  for (const reply of replies) {
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.success, true);
    assert.ok(fs.statSync(reply.value.output_path).size > 0);
    outputs.add(reply.value.output_path);
  }
  assert.equal(outputs.size, files.length);
});

test("the window refuses to navigate away from the program's own page", async () => {
  // The page asks to leave, then calls the program from a timer set after
  // that: the navigation starts before the timer runs, and the program
  // decides on it before it takes the call, so the call's reply comes once
  // the decision is made. A navigation let through would have begun by then,
  // with the page's beforeunload, and would end the page.
  const outcome = await driver.executeAsyncScript(function (done) {
    const internals = window.__VANTOREL_INTERNALS__;
    window.__stayed = true;
    let leaving = false;
    addEventListener("beforeunload", () => (leaving = true));
    location.href = "https://example.invalid/";
    setTimeout(() => {
      const ok = internals.transformCallback(() => done({ leaving }), true);
      const fail = internals.transformCallback((error) => done({ leaving, error }), true);
      internals.ipc("get_output_path", ok, fail, JSON.stringify({ outputPath: "" }));
    }, 0);
  });
  assert.deepEqual(outcome, { leaving: false });
  assert.equal(await driver.getCurrentUrl(), "vantorel://localhost/index.html");
  assert.equal(await driver.executeScript("return window.__stayed === true"), true);
});

test("after a reload the new page has its bridge and no listeners of the old one", async () => {
  await recordDragEvents(driver);
  await driver.navigate().refresh();
  await driver.wait(
    () => driver.executeScript(`if (window.__dragEvents) return false; ${PAGE_SHOWN}`).catch(() => false),
    WAIT_MS,
    "the reloaded page did not show",
  );
  const file = path.join(home, "after-reload.bin");
  fs.writeFileSync(file, "abc");
  // The old page's drag listeners are gone: a drop reaches nobody (and warns of nothing).
  await dropFiles(driver, [file]);
  const read = await call(driver, "plugin:fs|read_file", { path: file });
  assert.deepEqual([read.ok, read.value.bytes], [true, 3]);
});
