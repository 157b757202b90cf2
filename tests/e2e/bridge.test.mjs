// The bridge against what page script can send it: arguments nested too
// deep, NULs inside command names and argument texts, the old automation
// drop handler; and the page coming back after its web process died.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { openWindow, startProgram, call, dropFiles, work, PAGE_SHOWN, WAIT_MS, webProcessesOf } from "./harness.mjs";

const home = process.env.HOME;
const outside = path.join(work, "outside-bridge");
let driver;

before(async () => {
  fs.mkdirSync(outside, { recursive: true });
  driver = await openWindow();
});

after(async () => {
  if (driver) await driver.quit();
});

/** Like call(), with the argument text sent as it is (it need not be JSON). */
function callText(driver, cmd, argsText) {
  return driver.executeAsyncScript(
    function (cmd, argsText, done) {
      const internals = window.__VANTOREL_INTERNALS__;
      let failId;
      const okId = internals.transformCallback((value) => {
        internals.unregisterCallback(failId);
        done({ ok: true, value });
      }, true);
      failId = internals.transformCallback((error) => {
        internals.unregisterCallback(okId);
        done({ ok: false, error });
      }, true);
      internals.ipc(cmd, okId, failId, argsText);
    },
    cmd,
    argsText,
  );
}

const nested = (depth) => "[".repeat(depth) + "]".repeat(depth);

test("arguments nested deeper than the bridge takes are refused, for every kind of command", async () => {
  const tooDeep = (cmd) => `invalid args for command \`${cmd}\`: arrays and objects nested deeper than 256 levels`;
  const cases = [
    // The queue page listens to drops: delivering this payload used to take the program down.
    ["plugin:event|emit", `{"event":"vantorel://drag-drop","payload":${nested(70000)}}`],
    ["get_output_path", `{"outputPath":${nested(100000)}}`],
    ["batch_compress_images", `{"items":${nested(257)},"options":{}}`],
    ["plugin:fs|read_file", `{"path":"${home}/x.jpg","extra":${nested(256)}}`],
  ];
  for (const [cmd, args] of cases) {
    const reply = await callText(driver, cmd, args);
    assert.deepEqual({ cmd, ...reply }, { cmd, ok: false, error: tooDeep(cmd) });
  }
  // Brackets inside texts are no nesting.
  const folder = path.join(home, "[{[".repeat(20));
  const quoted = await call(driver, "get_output_path", { outputPath: folder });
  assert.deepEqual([quoted.ok, quoted.value], [true, folder]);
});

test("a payload nested up to the bound is delivered to the page's listener whole", async () => {
  const delivered = await driver.executeAsyncScript(function (payloadText, done) {
    const internals = window.__VANTOREL_INTERNALS__;
    const depth = (value) => (Array.isArray(value) ? 1 + (value.length ? depth(value[0]) : 0) : 0);
    const handler = internals.transformCallback((message) => done({ depth: depth(message.payload) }), false);
    const listened = internals.transformCallback(() => {
      const fail = internals.transformCallback((error) => done({ error }), true);
      internals.ipc("plugin:event|emit", internals.transformCallback(() => {}, true), fail,
        `{"event":"e2e-probe","payload":${payloadText}}`);
    }, true);
    const fail = internals.transformCallback((error) => done({ error }), true);
    internals.ipc("plugin:event|listen", listened, fail, JSON.stringify({ event: "e2e-probe", target: { kind: "Any" }, handler }));
  }, nested(255));
  assert.deepEqual(delivered, { depth: 255 });
});

test("a NUL inside a command name or an argument text is part of it", async () => {
  const file = path.join(home, "nul-probe.bin");
  fs.writeFileSync(file, "abc");
  const cases = [
    ["plugin:fs|read_file\u0000junk", JSON.stringify({ path: file }), "Command plugin:fs|read_file\u0000junk not allowed by ACL"],
    ["get_output_path\u0000", JSON.stringify({ outputPath: "" }), "Command get_output_path\u0000 not found"],
    ["plugin:fs\u0000|read_file", JSON.stringify({ path: file }), "Command plugin:fs\u0000|read_file not allowed by ACL"],
    [
      "get_output_path",
      `{"outputPath":"${home}"}\u0000junk`,
      "invalid args `outputPath` for command `get_output_path`: command get_output_path missing required key outputPath",
    ],
  ];
  for (const [cmd, args, error] of cases) {
    const reply = await callText(driver, cmd, args);
    assert.deepEqual({ cmd, ...reply }, { cmd, ok: false, error });
  }
  const read = await call(driver, "plugin:fs|read_file", { path: file });
  assert.deepEqual([read.ok, read.value.bytes], [true, 3]);
});

test("page script cannot drop files on the window to widen what it may read", async () => {
  const file = path.join(outside, "secret.txt");
  fs.writeFileSync(file, "not for the page");
  const handler = await driver.executeScript(function (file) {
    const handlers = window.webkit.messageHandlers;
    const uriList = "file://" + encodeURI(file) + "\r\n";
    for (const name of ["vantorel_automation", "automation", "drop"]) {
      try {
        handlers[name].postMessage({ drop: uriList, x: 10, y: 10 });
      } catch (_) {
        // no such handler
      }
    }
    return typeof handlers.vantorel_automation;
  }, file);
  assert.equal(handler, "undefined");
  const refused = await call(driver, "plugin:fs|read_file", { path: file });
  assert.deepEqual([refused.ok, refused.error], [false, `forbidden path: ${file}`]);

  // The test driver's own drops still reach the window.
  await dropFiles(driver, [file]);
  const read = await call(driver, "plugin:fs|read_file", { path: file });
  assert.deepEqual([read.ok, read.value.bytes], [true, 16]);
});

test("the page comes back after its web process was killed, past the reload limit too", async () => {
  // The limit's window made an hour long (a test build's hook), so that the
  // five reloads below fall within one window however slowly a busy machine
  // goes through them; the waiting reload is then made due at once.
  const program = await startProgram({ env: { VANTOREL_TEST_RELOAD_WINDOW: "3600" } });
  let session = null;
  const pageShown = () => session.executeScript(`if (window.__beforeCrash) return false; ${PAGE_SHOWN}`).catch(() => false);
  const killWebProcesses = () => {
    const victims = webProcessesOf(program.pid);
    assert.ok(victims.length > 0, "a web process of the window");
    for (const pid of victims) process.kill(pid, "SIGKILL");
  };
  const count = (pattern) => (program.stderr().match(pattern) ?? []).length;
  // WebDriver ends its session with the page's process; a new one attaches to the same window.
  const reconnect = async () => {
    await session.quit().catch(() => {});
    session = await program.connect();
    await session.wait(pageShown, WAIT_MS, "the page did not come back");
    assert.equal(await program.notice(), "");
  };
  const crash = async () => {
    await session.executeScript("window.__beforeCrash = true");
    killWebProcesses();
  };
  try {
    session = await program.connect();
    await session.wait(pageShown, WAIT_MS, "the page did not show");
    // A page that loaded again after a crash is reloaded at once after the next one too, five times.
    const reloading = /the page's web process ended \(crashed\); reloading the page\n/g;
    for (let round = 1; round <= 5; round++) {
      await crash();
      await session.wait(() => count(reloading) === round, WAIT_MS, `reload ${round} was not announced`);
      await reconnect();
      const folder = path.join(home, `after-crash-${round}`);
      const reply = await call(session, "get_output_path", { outputPath: folder });
      assert.deepEqual([reply.ok, reply.value], [true, folder]);
      assert.match(await session.executeScript("return document.body.innerText"), /VANTOREL/i);
    }
    // The sixth crash within the window: the reload waits until the first of
    // those five is a window old, and the window says so meanwhile.
    await crash();
    const later = /the page's web process ended \(crashed\); reloading the page in (\d+) s\n/;
    await session.wait(() => later.test(program.stderr()), WAIT_MS, "the waiting reload was not announced");
    const wait = Number(program.stderr().match(later)[1]);
    assert.ok(wait > 0 && wait <= 3600, `reloading in ${wait} s`);
    assert.equal(count(reloading), 5);
    assert.equal(await program.notice(), "页面已停止响应，稍后将自动重新加载");
    // The waiting reload, due now, brings the page back without another crash.
    assert.equal(await program.reloadNow(), "ok");
    await session.wait(() => count(/vantorel: reloading the page\n/g) === 1, WAIT_MS, "the waiting reload did not run");
    await reconnect();
    const reply = await call(session, "get_output_path", { outputPath: path.join(home, "after-the-wait") });
    assert.equal(reply.ok, true);
    assert.equal(count(/web process ended/g), 6);
    // Nothing waits any more.
    assert.equal(await program.reloadNow(), "error: no reload of the page is waiting");
  } finally {
    if (session) await session.quit().catch(() => {});
    await program.stop();
  }
});
