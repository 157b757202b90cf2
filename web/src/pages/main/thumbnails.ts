// Thumbnails of the queue lists. A dropped photo may be tens of megabytes;
// decoding it and scaling it down for a 48 px box on the page's script thread
// would stall the window, so small workers do it: each is handed a file's
// bytes, decodes the picture straight to a small size, takes its centre
// square (what the list's box shows of it) at most THUMBNAIL_SIDE pixels wide
// and hands back a small PNG. A picture a worker cannot decode comes back as
// a Blob of the whole bytes, for the web view to draw itself as far as it
// can; so does every picture where there are no workers.
//
// Every copy of a whole file on the page's script thread is a stall there:
// fresh memory for tens of megabytes costs that thread tens to hundreds of
// milliseconds. So the page never copies the bytes: it transfers their
// buffer to the worker, which makes the Blob the decoder reads from. A buffer
// the web view does not let the page give away goes as a copy instead.
//
// A Blob still costs the page's thread time, wherever it is made, in two
// ways:
// - The web view registers a Blob's bytes with its network process from the
//   page's thread, copying them there. So the worker stores a file as a Blob
//   of parts of BLOB_PART_BYTES each, and makes each next part only once the
//   page has had its turn after the last (it asks the page, and the page
//   answers from its thread): the page's thread copies one part at a time,
//   with its own work in between.
// - A Blob made by script does not know its size: the first time anything
//   needs it (the decoder does), the page's thread asks the network process
//   and waits for the answer, behind everything the network process still
//   has to do, such as storing the parts just sent. So the worker first reads
//   one byte of the Blob back, which ends once the network process has stored
//   it all, and only then asks for the size, which is then answered at once
//   and kept with the Blob.
// A thumbnail reports when the worker has sent all the parts, so that the
// caller can send large files through one after the other rather than all at
// once.

/** Side of a thumbnail in pixels: the list's 48 px box at twice the density. */
const THUMBNAIL_SIDE = 96;

/**
 * At most this many workers, created as they are needed. A worker that has
 * had nothing to do for WORKER_IDLE_MS is stopped, and with it goes whatever
 * its heap still holds of the files it decoded.
 */
const THUMBNAIL_WORKERS = 4;
export const WORKER_IDLE_MS = 10_000;

/** The size of the parts a worker stores a file's bytes in. */
const BLOB_PART_BYTES = 4 * 1024 * 1024;

/**
 * A picture the worker has not answered within this time gets the whole
 * bytes, and the worker is replaced: adding files never waits on a decoder
 * that hangs.
 */
export const THUMBNAIL_TIMEOUT_MS = 30_000;

interface Job {
  handedOver: () => void;
  resolve: (picture: Blob | null) => void;
  timer: ReturnType<typeof setTimeout>;
  /** The whole bytes as the worker stored them, shown should no picture come. */
  whole: Blob | null;
}

interface ThumbnailWorker {
  worker: Worker;
  jobs: Map<number, Job>;
  idleTimer?: ReturnType<typeof setTimeout>;
}

/** A picture for a worker: the file's bytes, as part of a buffer. */
export interface ThumbnailRequest {
  id: number;
  buffer: ArrayBuffer;
  offset: number;
  length: number;
  type: string;
  side: number;
}

/**
 * What a worker says about a picture, in this order: {id, turn: true} after
 * each part of the bytes but the last (the page answers {turn: id} once it
 * has had its turn); {id, stored: true} once it has made the last part;
 * {id, kept} with the Blob of the whole bytes once that knows its size;
 * {id, picture}.
 */
interface Reply {
  id: number;
  turn?: boolean;
  stored?: boolean;
  kept?: Blob;
  picture?: Blob;
}

// Plain script text, so that the worker needs no file of its own next to the
// page's one script bundle.
//
// The Blob's parts take a copy of the bytes; transfer(0) then frees the
// buffer at once instead of at the worker's next collection.
//
// The picture is decoded to twice THUMBNAIL_SIDE in width (its size is not
// known before it is decoded), which leaves a shorter side of at least
// THUMBNAIL_SIDE for every picture up to twice as wide as it is high.
const WORKER_SOURCE = `"use strict";
const turns = new Map();
const pageTurn = (id) =>
  new Promise((resolve) => {
    turns.set(id, resolve);
    self.postMessage({ id, turn: true });
  });
self.onmessage = async (event) => {
  if (event.data.turn !== undefined) {
    turns.get(event.data.turn)?.();
    turns.delete(event.data.turn);
    return;
  }
  const { id, buffer, offset, length, type, side } = event.data;
  const parts = [];
  for (let at = 0; at < length; at += ${BLOB_PART_BYTES}) {
    if (at > 0) await pageTurn(id);
    parts.push(new Blob([new Uint8Array(buffer, offset + at, Math.min(${BLOB_PART_BYTES}, length - at))]));
  }
  const whole = new Blob(parts, { type });
  try {
    buffer.transfer(0);
  } catch (error) {
    // left to the collector
  }
  self.postMessage({ id, stored: true });
  // Once a byte has come back, the network process holds all of them and
  // answers the size at once; the Blob keeps it for the decoder.
  try {
    await whole.slice(0, 1).arrayBuffer();
  } catch (error) {
    // the size is asked for all the same
  }
  void whole.size;
  self.postMessage({ id, kept: whole });
  let picture = whole;
  try {
    const bitmap = await createImageBitmap(whole, {
      resizeWidth: side * 2,
      resizeQuality: "high",
      imageOrientation: "from-image",
    });
    const crop = Math.min(bitmap.width, bitmap.height);
    const out = Math.max(1, Math.min(side, crop));
    const canvas = new OffscreenCanvas(out, out);
    const context = canvas.getContext("2d");
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, (bitmap.width - crop) / 2, (bitmap.height - crop) / 2, crop, crop, 0, 0, out, out);
    bitmap.close();
    picture = await canvas.convertToBlob({ type: "image/png" });
  } catch (error) {
    picture = whole;
  }
  self.postMessage({ id, picture });
};
`;

const workers: ThumbnailWorker[] = [];
let workerUrl: string | null = null;
let workersUnavailable = false;
let nextJobId = 1;

/** Stops a worker that has had nothing to do for WORKER_IDLE_MS. */
function stopWhenIdle(entry: ThumbnailWorker): void {
  clearTimeout(entry.idleTimer);
  if (entry.jobs.size > 0) return;
  entry.idleTimer = setTimeout(() => {
    const at = workers.indexOf(entry);
    if (at < 0 || entry.jobs.size > 0) return;
    workers.splice(at, 1);
    entry.worker.terminate();
  }, WORKER_IDLE_MS);
}

function settle(entry: ThumbnailWorker, id: number, picture: Blob | null): void {
  const job = entry.jobs.get(id);
  if (!job) return;
  entry.jobs.delete(id);
  clearTimeout(job.timer);
  job.handedOver();
  job.resolve(picture ?? job.whole);
  stopWhenIdle(entry);
}

/**
 * Stops a worker that failed or hangs; its pictures are shown from their
 * whole bytes where it had stored them, else not at all (like a file that
 * could not be read): the bytes went with the worker.
 */
function retire(entry: ThumbnailWorker): void {
  const at = workers.indexOf(entry);
  if (at >= 0) workers.splice(at, 1);
  entry.worker.terminate();
  for (const id of [...entry.jobs.keys()]) settle(entry, id, null);
  clearTimeout(entry.idleTimer);
}

function startWorker(): ThumbnailWorker | null {
  if (workersUnavailable) return null;
  try {
    if (typeof Worker !== "function") throw new Error("no workers");
    workerUrl ??= URL.createObjectURL(new Blob([WORKER_SOURCE], { type: "text/javascript" }));
    const entry: ThumbnailWorker = { worker: new Worker(workerUrl), jobs: new Map() };
    entry.worker.onmessage = (event: MessageEvent<Reply>) => {
      const { id, turn, stored, kept, picture } = event.data;
      if (turn) {
        entry.worker.postMessage({ turn: id });
      } else if (stored) {
        entry.jobs.get(id)?.handedOver();
      } else if (kept) {
        const job = entry.jobs.get(id);
        if (job) job.whole = kept instanceof Blob ? kept : null;
      } else {
        settle(entry, id, picture instanceof Blob ? picture : null);
      }
    };
    // A worker that fails as a whole takes no further pictures.
    entry.worker.onerror = () => retire(entry);
    workers.push(entry);
    return entry;
  } catch {
    workersUnavailable = true;
    return null;
  }
}

/** The least busy worker, a new one while fewer than THUMBNAIL_WORKERS run. */
function pickWorker(): ThumbnailWorker | null {
  const idle = workers.find((w) => w.jobs.size === 0);
  if (idle) return idle;
  if (workers.length < THUMBNAIL_WORKERS) {
    const started = startWorker();
    if (started) return started;
  }
  if (workers.length === 0) return null;
  return workers.reduce((a, b) => (b.jobs.size < a.jobs.size ? b : a));
}

/** Hands the bytes to the worker: their buffer moved over, or a copy of them where it may not move. */
function post(worker: Worker, request: ThumbnailRequest): void {
  try {
    worker.postMessage(request, [request.buffer]);
  } catch {
    worker.postMessage(request);
  }
}

export interface Thumbnail {
  /** Settles when the worker holds the bytes, or they are otherwise done with. */
  handedOver: Promise<void>;
  /**
   * The thumbnail as an object URL; "" when the bytes were lost with a worker
   * that failed before it had stored them. Never fails.
   */
  url: Promise<string>;
}

/**
 * The thumbnail of a file's bytes: a scaled-down copy when a worker can
 * decode the picture, else the bytes themselves (of the given type). The
 * bytes are handed over: the caller must not use them afterwards.
 */
export function makeThumbnail(bytes: Uint8Array, type: string): Thumbnail {
  // The bytes as they are, for where they stay with the page.
  const whole = () => new Blob([bytes as BlobPart], { type });
  const objectUrl = (picture: Blob | null) => (picture ? URL.createObjectURL(picture) : "");
  const entry = pickWorker();
  if (!entry) return { handedOver: Promise.resolve(), url: Promise.resolve(objectUrl(whole())) };
  clearTimeout(entry.idleTimer);
  let handedOver: () => void = () => {};
  const handed = new Promise<void>((resolve) => (handedOver = resolve));
  const answer = new Promise<Blob | null>((resolve) => {
    const id = nextJobId++;
    const timer = setTimeout(() => retire(entry), THUMBNAIL_TIMEOUT_MS);
    entry.jobs.set(id, { handedOver, resolve, timer, whole: null });
    try {
      post(entry.worker, {
        id,
        buffer: bytes.buffer as ArrayBuffer,
        offset: bytes.byteOffset,
        length: bytes.byteLength,
        type,
        side: THUMBNAIL_SIDE,
      });
    } catch {
      settle(entry, id, whole());
    }
  });
  return { handedOver: handed, url: answer.then(objectUrl) };
}
