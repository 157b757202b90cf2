// Start-up and the end of a run: failures before any window, and the page's
// local storage kept across runs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { openWindow, bin, WAIT_MS } from "./harness.mjs";

test("start-up failures end the program with status 101 and their message", () => {
  const cases = [
    [{ VANTOREL_TEST_FAIL_START: "context" }, /the generated application context failed during creation\n$/],
    [{ VANTOREL_TEST_FAIL_START: "thread" }, /^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$/],
    [{ DISPLAY: "", WAYLAND_DISPLAY: "" }, /^error while running the vantorel application: .*display.*\n$/],
  ];
  for (const [env, stderr] of cases) {
    const run = spawnSync(bin, [], { env: { ...process.env, ...env }, encoding: "utf8", timeout: WAIT_MS });
    assert.equal(run.status, 101, JSON.stringify(env) + run.stderr);
    assert.match(run.stderr, stderr);
    assert.equal(run.stdout, "");
  }
});

test("the page's local storage is kept across runs", async () => {
  let driver = await openWindow();
  await driver.executeScript("localStorage.setItem('e2e-probe', 'kept across runs')");
  await driver.quit();

  driver = await openWindow();
  try {
    assert.equal(await driver.executeScript("return localStorage.getItem('e2e-probe')"), "kept across runs");
  } finally {
    await driver.quit();
  }
  assert.ok(fs.existsSync(path.join(process.env.XDG_DATA_HOME, "vantorel")));
});
