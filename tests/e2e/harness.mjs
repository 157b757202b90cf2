// Helpers of the end-to-end tests: a WebKitWebDriver session on the real
// window, calls through the page bridge, a simulated drop through the
// window's native drop path (fed over the program's automation drop socket),
// waits for the states the tests need, and the logs of every window.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { afterEach, beforeEach } from "node:test";
import { isDeepStrictEqual } from "node:util";

import { Builder, Capabilities } from "selenium-webdriver";

export const bin = process.env.VANTOREL_BIN;
export const work = process.env.VANTOREL_E2E_WORK;
export const artifacts = process.env.VANTOREL_E2E_ARTIFACTS;

/**
 * How long any one wait for the window may take before the test fails: a
 * limit against hangs only. Waits are for conditions, never for time; a
 * busy machine may take many times longer than an idle one.
 */
export const WAIT_MS = 120000;

// The automation socket of each open window (see dropFiles).
const dropSockets = new WeakMap();
let windowsOpened = 0;

// ---- The logs of each window, kept with the test that opened it ----
//
// Every window writes its logs into BUILD_DIR/e2e-artifacts/logs/FILE/ (run.sh
// empties e2e-artifacts at the start of a run): NN-TEST.webdriver.log, the log
// of its WebKitWebDriver, into which the program that the driver started
// writes its standard output and error too, or, for startProgram,
// NN-TEST.program.log and NN-TEST.webdriver.log; and NN-TEST.closing.png, the
// window as it was when the test closed it. When a test fails, the files of
// the windows open during it are copied, as they are at that moment, into
// e2e-artifacts/failed/FILE--TEST/ together with a screenshot of each window
// still open, and the failure report names that folder and shows the ends of
// the logs.

const testFile = path.basename(process.argv[1] ?? "e2e", ".mjs").replace(/\.test$/, "");
const logFolder = path.join(artifacts, "logs", testFile);
const slug = (text) => text.replace(/[^\p{L}\p{N}]+/gu, "-").replace(/^-|-$/g, "").slice(0, 80) || "test";
let currentTest = "before";
// The windows open now, and those open at any time during the current test.
const openWindows = new Set();
let windowsOfTest = new Set();

/** Starts the record of one window: its log files and, once there, its session. */
function newWindowRecord(kind) {
  fs.mkdirSync(logFolder, { recursive: true });
  const base = path.join(logFolder, `${String(++windowsOpened).padStart(2, "0")}-${slug(currentTest)}`);
  const record = { base, kind, files: [], session: null };
  openWindows.add(record);
  windowsOfTest.add(record);
  return record;
}

beforeEach((t) => {
  currentTest = t.name;
  windowsOfTest = new Set(openWindows);
});

afterEach(async (t) => {
  if (!t.passed) await keepFailure(t.name, [...windowsOfTest]);
  currentTest = "after";
  windowsOfTest = new Set(openWindows);
});

/** Copies the logs of a failed test's windows and screenshots of those still open to failed/FILE--TEST/. */
async function keepFailure(name, windows) {
  const folder = path.join(artifacts, "failed", `${testFile}--${slug(name)}`);
  fs.mkdirSync(folder, { recursive: true });
  const lines = [`--- "${name}" failed; the logs of its windows and their screenshots are in ${folder}`];
  for (const record of windows) {
    const label = path.basename(record.base);
    if (record.session && openWindows.has(record)) {
      const shot = await screenshotOf(record.session, path.join(folder, `${label}.png`));
      if (shot !== true) lines.push(`(no screenshot of ${label}: ${shot})`);
    }
    for (const file of record.files) {
      if (!fs.existsSync(file)) continue;
      fs.copyFileSync(file, path.join(folder, path.basename(file)));
      if (!file.endsWith(".log")) continue;
      const tail = fs.readFileSync(file, "utf8").trimEnd().split("\n").slice(-40);
      lines.push(`--- the end of ${path.basename(file)}`, ...tail);
    }
  }
  console.log(lines.join("\n"));
}

/**
 * Saves a screenshot of a session's window to `file`: true, or why not. A
 * limit against a window that no longer answers, as for any wait.
 */
async function screenshotOf(session, file) {
  const shot = Promise.race([
    session.takeScreenshot(),
    new Promise((_, reject) => setTimeout(() => reject(new Error("no answer")), WAIT_MS).unref()),
  ]);
  try {
    fs.writeFileSync(file, Buffer.from(await shot, "base64"));
    return true;
  } catch (error) {
    return error.message.split("\n")[0];
  }
}

/**
 * True once the page has drawn its first view: the document and the bridge are
 * there and the app has rendered text into its root. The document is complete
 * before React has rendered anything (it renders from a task of its own).
 */
export const PAGE_SHOWN =
  "return document.readyState === 'complete' && !!window.__VANTOREL_INTERNALS__ && " +
  "(document.getElementById('root')?.childElementCount ?? 0) > 0 && document.body.innerText.trim().length > 0";

/**
 * Starts the program under automation and returns the driver of its window,
 * once the page has drawn its first view. Each window has a WebKitWebDriver of
 * its own, which quit() ends with the session: a window whose session cannot be
 * made (within WAIT_MS) is ended with its driver, so the next window starts clean.
 */
export async function openWindow() {
  const record = newWindowRecord("window");
  const dropSocket = path.join(work, `drops-${process.pid}-${windowsOpened}.sock`);
  const caps = new Capabilities();
  caps.setBrowserName("vantorel");
  caps.set("webkitgtk:browserOptions", {
    binary: bin,
    args: ["--automation", `--automation-drop-socket=${dropSocket}`],
  });
  const webDriver = await startWebDriver(record);
  let driver;
  try {
    driver = await newSession(webDriver.server, caps);
    record.session = driver;
    dropSockets.set(driver, dropSocket);
    await driver.manage().setTimeouts({ script: WAIT_MS });
    await driver.wait(() => driver.executeScript(PAGE_SHOWN), WAIT_MS, "the page did not show");
  } catch (error) {
    // The driver, the program it started and a session it may hold end together.
    await webDriver.stop({ everything: true });
    openWindows.delete(record);
    throw new Error(`the window did not open: ${error.message}\n--- WebKitWebDriver log\n${webDriver.log()}`);
  }
  const quit = driver.quit.bind(driver);
  driver.quit = async () => {
    // Kept for the report of a test that fails on what the window showed.
    const closing = `${record.base}.closing.png`;
    if ((await screenshotOf(driver, closing)) === true) record.files.push(closing);
    try {
      await quit();
    } finally {
      await webDriver.stop({ everything: false });
      openWindows.delete(record);
    }
  };
  return driver;
}

/**
 * Makes a WebDriver session on `server`, waiting at most WAIT_MS (a limit
 * against hangs only: a WebDriver whose program never answers would otherwise
 * hold the test until the runner's own limit ends the whole file).
 */
async function newSession(server, caps) {
  const creating = Promise.resolve(new Builder().usingServer(server).withCapabilities(caps).build());
  creating.catch(() => {}); // a late failure after the limit is the caller's to clean up
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no WebDriver session within ${WAIT_MS / 1000} s`)), WAIT_MS);
  });
  try {
    return await Promise.race([creating, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// The WebKitWebDriver processes of openWindow still running: ended with the
// test file's process, so that no driver or window outlives it.
const webDrivers = new Set();
const endWebDrivers = () => {
  for (const child of webDrivers) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
};
process.on("exit", endWebDrivers);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    endWebDrivers();
    process.exit(128 + (signal === "SIGINT" ? 2 : 15));
  });
}

/**
 * Starts a WebKitWebDriver on a free port, in a process group of its own
 * together with the program it will start (its arguments follow `args`). Its
 * log goes to the window's record. Returns {server, log(), stop({everything})}:
 * stop ends the driver, and with `everything` the program and the web view's
 * processes too, which the driver would leave running.
 */
async function startWebDriver(record, args = []) {
  const { spawn } = await import("node:child_process");
  const port = await freePort();
  const logFile = `${record.base}.webdriver.log`;
  record.files.push(logFile);
  const logFd = fs.openSync(logFile, "a");
  const child = spawn("WebKitWebDriver", [`--port=${port}`, ...args], { stdio: ["ignore", logFd, logFd], detached: true });
  fs.closeSync(logFd);
  webDrivers.add(child);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const running = () => child.exitCode === null && child.signalCode === null;
  const stop = async ({ everything }) => {
    const wasRunning = running();
    try {
      // The group outlives a driver that died: its program may still run.
      if (everything) process.kill(-child.pid, "SIGKILL");
      else if (wasRunning) child.kill();
    } catch {
      // already gone
    }
    if (wasRunning) await exited;
    webDrivers.delete(child);
  };
  try {
    await waitForPort(port, running);
  } catch (error) {
    await stop({ everything: true });
    throw error;
  }
  return {
    server: `http://127.0.0.1:${port}`,
    log: () => fs.readFileSync(logFile, "utf8").split("\n").slice(-50).join("\n"),
    stop,
  };
}

/** A free TCP port on the loopback interface. */
export async function freePort() {
  const net = await import("node:net");
  return new Promise((resolve, reject) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

async function waitForPort(port, alive) {
  const net = await import("node:net");
  const started = Date.now();
  while (Date.now() - started < WAIT_MS) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.on("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    if (!alive()) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`nothing listens on port ${port}`);
}

/**
 * Starts the program under automation by itself (not through WebDriver), with
 * its own WebKitWebDriver attached to it, so that WebDriver sessions may come
 * and go while the program runs on: WebDriver ends its session when the page's
 * web process dies, and connect() attaches a new one to the same window.
 * `env` is added to the program's environment. Returns {pid, stderr() (what
 * the program wrote there so far, also kept in its log), connect(), notice()
 * (the text the window shows in place of its page, "" while the page is
 * shown), reloadNow() (a test build's hook: the reload that waits for the
 * crash-reload limit is done now; "ok", or an error text when none waits),
 * stop()}.
 */
export async function startProgram({ env = {} } = {}) {
  const { spawn } = await import("node:child_process");
  const record = newWindowRecord("program");
  const inspectorPort = await freePort();
  const socket = path.join(work, `program-${process.pid}-${windowsOpened}.sock`);
  const program = spawn(bin, ["--automation", `--automation-drop-socket=${socket}`], {
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ["ignore", "ignore", "pipe"],
  });
  const programLog = `${record.base}.program.log`;
  record.files.push(programLog);
  let stderr = "";
  program.stderr.setEncoding("utf8");
  program.stderr.on("data", (chunk) => {
    stderr += chunk;
    fs.appendFileSync(programLog, chunk);
  });
  const running = (child) => child.exitCode === null && child.signalCode === null;
  const stopProgram = () =>
    new Promise((resolve) => {
      if (!running(program)) return resolve();
      program.once("exit", resolve);
      program.kill();
    });
  let webDriver = null;
  try {
    await waitForPort(inspectorPort, () => running(program));
    webDriver = await startWebDriver(record, [`--target=127.0.0.1:${inspectorPort}`]);
    const handle = {
      pid: program.pid,
      stderr: () => stderr,
      async connect() {
        const caps = new Capabilities();
        caps.setBrowserName("vantorel");
        const driver = await newSession(webDriver.server, caps);
        record.session = driver;
        await driver.manage().setTimeouts({ script: WAIT_MS });
        return driver;
      },
      notice: () => automationRequest(handle, { notice: true }),
      reloadNow: () => automationRequest(handle, { reload: "now" }),
      async stop() {
        await webDriver.stop({ everything: false });
        await stopProgram();
        openWindows.delete(record);
      },
    };
    dropSockets.set(handle, socket);
    return handle;
  } catch (error) {
    if (webDriver) await webDriver.stop({ everything: true });
    await stopProgram();
    openWindows.delete(record);
    throw new Error(`${error.message}\n${stderr}`);
  }
}

/**
 * Waits until the page listens to the window's drag-and-drop events (the
 * queue page subscribes to the four of them one after the other once it has
 * loaded; drag-leave is the last): a drop before that reaches nobody.
 */
export async function dropListenerReady(driver) {
  await driver.wait(
    async () => Number(await automationRequest(driver, { listeners: "vantorel://drag-leave" })) > 0,
    WAIT_MS,
    "the page did not listen to drops",
  );
}

/**
 * Calls a command through window.__VANTOREL_INTERNALS__ the way the page does.
 * Resolves with {ok, value} or {ok: false, error}; bytes come back as
 * {bytes: length, head: first 16 values, sum: byte sum modulo 2^32}.
 */
export function call(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    function (cmd, args, done) {
      const internals = window.__VANTOREL_INTERNALS__;
      const started = performance.now();
      const describe = (value) => {
        if (!(value instanceof Uint8Array)) return value;
        let sum = 0;
        for (let i = 0; i < value.length; i++) sum = (sum + value[i]) >>> 0;
        return { bytes: value.length, head: Array.from(value.subarray(0, 16)), sum };
      };
      let failId;
      const okId = internals.transformCallback((value) => {
        internals.unregisterCallback(failId);
        done({ ok: true, value: describe(value), ms: performance.now() - started });
      }, true);
      failId = internals.transformCallback((error) => {
        internals.unregisterCallback(okId);
        done({ ok: false, error, ms: performance.now() - started });
      }, true);
      internals.ipc(cmd, okId, failId, JSON.stringify(args));
    },
    cmd,
    args,
  );
}

/** Subscribes in the page to the four drag-and-drop events; they collect in window.__dragEvents. */
export async function recordDragEvents(driver) {
  await driver.executeAsyncScript(function (done) {
    const internals = window.__VANTOREL_INTERNALS__;
    window.__dragEvents = [];
    const names = ["vantorel://drag-enter", "vantorel://drag-over", "vantorel://drag-drop", "vantorel://drag-leave"];
    let pending = names.length;
    for (const event of names) {
      const handler = internals.transformCallback((message) => window.__dragEvents.push(message), false);
      const ok = internals.transformCallback(() => --pending === 0 && done(), true);
      const fail = internals.transformCallback((e) => done(String(e)), true);
      internals.ipc(
        "plugin:event|listen",
        ok,
        fail,
        JSON.stringify({ event, target: { kind: "WebviewWindow", label: internals.metadata.currentWebview.label }, handler }),
      );
    }
  });
}

/**
 * Drops files on the window at (x, y): the uri-list goes to the program's drop
 * socket (named on its command line, out of the page's reach) and through the
 * same native code as GTK's drag-data-received and drag-drop. Resolves once
 * the program has handled the drop.
 */
export async function dropFiles(driver, paths, x = 200, y = 150) {
  const { pathToFileURL } = await import("node:url");
  const uriList = paths.map((p) => pathToFileURL(p).href).join("\r\n") + "\r\n";
  const answer = await automationRequest(driver, { drop: uriList, x, y });
  if (answer !== "ok") throw new Error(`the drop was not taken: ${JSON.stringify(answer)}`);
}

/**
 * Sends one request over the automation socket of a window (its driver, or
 * startProgram's handle) and resolves with its answer line.
 */
async function automationRequest(driver, request) {
  const net = await import("node:net");
  return new Promise((resolve, reject) => {
    const connection = net.createConnection(dropSockets.get(driver));
    let received = "";
    connection.setEncoding("utf8");
    connection.on("connect", () => connection.write(JSON.stringify(request) + "\n"));
    connection.on("data", (chunk) => {
      received += chunk;
      if (received.includes("\n")) connection.end();
    });
    connection.on("error", reject);
    connection.on("close", () => resolve(received.trim()));
  });
}

/** Writes a width x height RGB PNG of noise (hard to compress, slow to encode). */
export async function writeNoisePng(file, width, height, seed = 1) {
  let state = seed >>> 0 || 1;
  await writePng(file, width, height, () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return state & 0xff;
  }, 1);
}

/**
 * Writes a width x height RGB PNG that looks like a photo to an encoder:
 * smooth colour ramps with a little grain. Its deflate level is 0 (stored),
 * so the file is large and any encoder makes it smaller.
 */
export async function writePhotoPng(file, width, height, seed = 1) {
  let state = seed >>> 0 || 1;
  await writePng(file, width, height, (x, y, channel) => {
    state = (state * 1103515245 + 12345) >>> 0;
    const grain = (state >>> 24) % 9 - 4;
    const ramp = [(x * 255) / width, (y * 255) / height, ((x + y) * 128) / (width + height) + 64 * (seed % 3)][channel];
    return Math.max(0, Math.min(255, Math.round(ramp) + grain));
  }, 0);
}

/** Writes an 8-bit RGB PNG whose sample (x, y, channel) is pixel(x, y, channel). */
export async function writePng(file, width, height, pixel, level) {
  const zlib = await import("node:zlib");
  const fs = await import("node:fs");
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < 3; c++) raw[row + 1 + x * 3 + c] = pixel(x, y, c);
    }
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  fs.writeFileSync(
    file,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", header),
      chunk("IDAT", zlib.deflateSync(raw, { level })),
      chunk("IEND", Buffer.alloc(0)),
    ]),
  );
}

/** The byte sum modulo 2^32, as call() reports it for bytes. */
export function byteSum(buffer) {
  let sum = 0;
  for (const b of buffer) sum = (sum + b) >>> 0;
  return sum;
}

/**
 * Opens the native open dialog from the page with `options`, then answers it
 * as a person would with the keyboard: `typed` is a path to type into the
 * location field (Ctrl+L) and accept, or null to cancel with Escape.
 * Resolves with the page's {ok, value} or {ok: false, error}.
 */
export async function answerOpenDialog(driver, options, typed) {
  await answerDialog(
    driver,
    () =>
      driver.executeScript(function (options) {
        const internals = window.__VANTOREL_INTERNALS__;
        window.__dialog = null;
        const ok = internals.transformCallback((value) => (window.__dialog = { ok: true, value }), true);
        const fail = internals.transformCallback((error) => (window.__dialog = { ok: false, error }), true);
        internals.ipc("plugin:dialog|open", ok, fail, JSON.stringify({ options }));
      }, options),
    typed,
  );
  await driver.wait(() => driver.executeScript("return window.__dialog"), WAIT_MS);
  return driver.executeScript("return window.__dialog");
}

/**
 * Runs `open` (which makes the program show a native file dialog, e.g. a click
 * on the page) and answers the dialog that appears with the keyboard: `typed`
 * is a path to type into the location field (Ctrl+L) and accept, or null to
 * cancel with Escape. Each key goes in once the dialog is in the state it
 * needs, as a test build of the program reports it (fileDialog).
 */
export async function answerDialog(driver, open, typed) {
  const { execFileSync } = await import("node:child_process");
  const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: WAIT_MS }).trim();
  let state;
  // The dialog of an earlier answer goes away once GTK has handled its answer.
  await driver.wait(async () => (state = await fileDialog(driver)).window === 0, WAIT_MS, "a file dialog stays open");
  await open();
  await driver.wait(async () => (state = await fileDialog(driver)).window !== 0, WAIT_MS, "no file dialog appeared");
  xdotool("windowfocus", "--sync", String(state.window));
  await driver.wait(async () => (await fileDialog(driver)).active, WAIT_MS, "the file dialog did not get the focus");
  if (typed === null) {
    xdotool("key", "--clearmodifiers", "Escape");
    return;
  }
  // GTK takes the keys in order: Ctrl+L opens the location field and gives it
  // the focus before the typed keys reach it.
  xdotool("key", "--clearmodifiers", "ctrl+l");
  xdotool("type", "--delay", "10", typed);
  // Every key has been taken once the field holds the typed path; GTK turns the
  // field's inline completion on once it has read the folder of that path,
  // and completes the path then (a folder gains a "/", selected).
  await driver.wait(
    async () => {
      state = await fileDialog(driver);
      return state.completes === true && state.entry?.startsWith(typed);
    },
    WAIT_MS,
    `the location field did not take "${typed}": ${JSON.stringify(state)}`,
  );
  if (state.entry !== typed) {
    // Drop what the completion added to the typed path.
    assert.deepEqual(state.selected, [[...typed].length, [...state.entry].length], JSON.stringify(state));
    xdotool("key", "Delete");
    await driver.wait(async () => (state = await fileDialog(driver)).entry === typed, WAIT_MS, JSON.stringify(state));
  }
  // A Return before the dialog has taken the field's last edit is lost.
  await driver.wait(async () => (state = await fileDialog(driver)).taken, WAIT_MS, JSON.stringify(state));
  xdotool("key", "Return");
}

/**
 * The open file dialog of the window as a test build of the program reports
 * it: {window: its X window, 0 without a dialog, active, entry, selected,
 * completes, taken} (AppShell::file_dialog_state).
 */
async function fileDialog(driver) {
  const answer = await automationRequest(driver, { file_dialog: true });
  try {
    return JSON.parse(answer);
  } catch {
    throw new Error(`the program did not tell its file dialog (a build without test hooks?): ${answer}`);
  }
}

/**
 * Saves the window as artifacts/NAME once the page has finished its
 * animations and transitions and painted their end.
 */
export async function saveScreenshot(driver, name) {
  await driver.executeAsyncScript(`
    const done = arguments[0];
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    Promise.all([document.fonts.ready, ...ending.map((a) => a.finished.catch(() => {}))]).then(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  fs.writeFileSync(path.join(artifacts, name), Buffer.from(await driver.takeScreenshot(), "base64"));
}

/**
 * Waits until read() resolves to a value deeply equal to `expected`, then
 * returns it; when the limit against hangs ends the wait, fails with the last
 * value read against the expected one.
 */
export async function eventually(read, expected, message) {
  const started = Date.now();
  let last;
  for (;;) {
    last = await read();
    if (isDeepStrictEqual(last, expected)) return last;
    if (Date.now() - started > WAIT_MS) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(last, expected, message);
  return last;
}

// True when the element can take a click at its centre now: it is enabled,
// no animation moves it or a box around it, and nothing covers its centre
// (the page has not made it or its layer pointer-events: none either).
const READY_FOR_CLICK = `
  const element = arguments[0];
  if (!element.isConnected || element.disabled || element.getAttribute("aria-disabled") === "true") return false;
  if (document.getAnimations().some((a) => a.playState === "running" && a.effect?.target?.contains(element))) return false;
  element.scrollIntoView({ block: "nearest", inline: "nearest" });
  const box = element.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return false;
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return hit !== null && (hit === element || element.contains(hit));`;

/**
 * Clicks the first element that `locator` finds, once it is there and can
 * take the click (READY_FOR_CLICK): an element that is replaced meanwhile is
 * looked up again. Returns the element clicked.
 */
export async function clickWhenReady(driver, locator) {
  let element;
  await driver.wait(
    async () => {
      try {
        [element] = await driver.findElements(locator);
        return element !== undefined && (await driver.executeScript(READY_FOR_CLICK, element));
      } catch (error) {
        if (error.name === "StaleElementReferenceError") return false;
        throw error;
      }
    },
    WAIT_MS,
    `${locator} was not there to be clicked`,
  );
  await element.click();
  return element;
}

/** What libvips reads from an image file: {loader, width, height}. */
export async function imageHeader(file) {
  const { execFileSync } = await import("node:child_process");
  const field = (name) => execFileSync("vipsheader", ["-f", name, file], { encoding: "utf8" }).trim();
  return { loader: field("vips-loader"), width: Number(field("width")), height: Number(field("height")) };
}

/** Converts an image file with libvips, e.g. vipsConvert("a.png", "a.jpg[Q=95]"). */
export async function vipsConvert(input, output) {
  const { execFileSync } = await import("node:child_process");
  execFileSync("vips", ["copy", input, output]);
}

/**
 * The rows of the shown list: their text and what their thumbnail box shows:
 * "picture" (a decoded image), "plain" (nothing), "loading" (an image the
 * web view has not finished) or "broken" (an image that could not be decoded,
 * which the web view draws as a broken-image sign until the page drops it).
 * The first row still loading is scrolled into view: the web view fetches a
 * row's picture once it comes into view.
 */
export function listRows(driver) {
  return driver.executeScript(`
    const rows = [...document.querySelectorAll('[role="tabpanel"] [data-testid="file-row"]')].map((row) => {
      const img = row.querySelector("img");
      const shown = img && getComputedStyle(img).display !== "none" && getComputedStyle(img).visibility !== "hidden";
      const thumbnail = !shown ? "plain" : !img.complete ? "loading" : img.naturalWidth > 0 ? "picture" : "broken";
      return { row, text: row.innerText.trim(), thumbnail };
    });
    rows.find((r) => r.thumbnail === "loading")?.row.scrollIntoView({ block: "nearest" });
    return rows.map(({ text, thumbnail }) => ({ text, thumbnail }));`);
}

/**
 * Waits until every thumbnail of the shown list has loaded or failed,
 * scrolling to the rows whose pictures the web view has not fetched yet (it
 * fetches them as they come into view).
 */
export async function thumbnailsSettled(driver, count, limit = WAIT_MS) {
  await driver.wait(
    async () => {
      const rows = await listRows(driver);
      return rows.length === count && rows.every((r) => r.thumbnail === "picture" || r.thumbnail === "plain");
    },
    limit,
    `the list did not show ${count} rows with their thumbnails`,
  );
}

/** The web processes a program started: the ids of its WebKitWebProcess children. */
export function webProcessesOf(pid) {
  const found = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && fs.readFileSync(`/proc/${name}/cmdline`, "utf8").includes("WebKitWebProcess")) {
        found.push(Number(name));
      }
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
