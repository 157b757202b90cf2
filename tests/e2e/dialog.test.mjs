// The native open dialog, answered with the keyboard through xdotool: what it
// returns to the page and what it makes readable.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { openWindow, call, answerOpenDialog, work } from "./harness.mjs";

// Outside the home folder, so outside the compiled file-system scope.
const outside = path.join(work, "picked");
const images = { multiple: true, filters: [{ name: "Images", extensions: ["jpg", "png"] }] };
let driver;

before(async () => {
  fs.mkdirSync(path.join(outside, "folder", "deeper"), { recursive: true });
  fs.writeFileSync(path.join(outside, "photo.JPG"), "picked file");
  fs.writeFileSync(path.join(outside, "folder", "direct.png"), "direct entry");
  fs.writeFileSync(path.join(outside, "folder", "deeper", "nested.png"), "nested entry");
  driver = await openWindow();
});

after(async () => {
  if (driver) await driver.quit();
});

test("cancelling the dialog answers null", async () => {
  assert.deepEqual(await answerOpenDialog(driver, images, null), { ok: true, value: null });
});

test("a picked file is answered as a list and becomes readable", async () => {
  const file = path.join(outside, "photo.JPG");
  assert.equal((await call(driver, "plugin:fs|read_file", { path: file })).error, `forbidden path: ${file}`);
  assert.deepEqual(await answerOpenDialog(driver, images, file), { ok: true, value: [file] });
  const read = await call(driver, "plugin:fs|read_file", { path: file });
  assert.deepEqual([read.ok, read.value.bytes], [true, 11]);
});

test("a picked folder is answered as one path; it and its direct entries become readable", async () => {
  const folder = path.join(outside, "folder");
  const reply = await answerOpenDialog(driver, { directory: true, multiple: false }, folder);
  assert.deepEqual(reply, { ok: true, value: folder });
  const listed = await call(driver, "plugin:fs|read_dir", { path: folder });
  assert.deepEqual(listed.value.map((e) => e.name).sort(), ["deeper", "direct.png"]);
  const direct = await call(driver, "plugin:fs|read_file", { path: path.join(folder, "direct.png") });
  assert.equal(direct.ok, true);
  const nested = path.join(folder, "deeper", "nested.png");
  assert.equal((await call(driver, "plugin:fs|read_file", { path: nested })).error, `forbidden path: ${nested}`);
});
