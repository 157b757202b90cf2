// Thumbnails of the queue lists. A dropped photo may be tens of megabytes;
// decoding it and scaling it down for a 48 px box on the page's script thread
// would stall the window, so small workers do it: each takes a copy of the
// file's bytes, decodes the picture straight to a small size, takes its
// centre square (what the list's box shows of it) at most THUMBNAIL_SIDE
// pixels wide and hands back a small PNG. A picture a worker cannot decode
// comes back as a Blob of the whole bytes, for the web view to draw itself as
// far as it can; so does every picture where there are no workers.
//
// Large bytes still cost the page's script thread time: copying them into
// the message, and storing them as a Blob, which the web view does on that
// thread even for a worker's Blob. A thumbnail therefore reports when its
// bytes have been handed over (the worker holds them as a Blob), so that the
// caller can send large files through one after the other rather than all
// at once.

/** Side of a thumbnail in pixels: the list's 48 px box at twice the density. */
const THUMBNAIL_SIDE = 96;

/** At most this many workers, created as they are needed and kept for the page load. */
const THUMBNAIL_WORKERS = 4;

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
}

interface ThumbnailWorker {
  worker: Worker;
  jobs: Map<number, Job>;
}

/** A worker's two answers to a picture: {id, stored: true}, then {id, picture}. */
interface Reply {
  id: number;
  stored?: boolean;
  picture?: Blob;
}

// Plain script text, so that the worker needs no file of its own next to the
// page's one script bundle.
//
// The picture is decoded to twice THUMBNAIL_SIDE in width (its size is not
// known before it is decoded), which leaves a shorter side of at least
// THUMBNAIL_SIDE for every picture up to twice as wide as it is high.
const WORKER_SOURCE = `"use strict";
self.onmessage = async (event) => {
  const { id, bytes, type, side } = event.data;
  const whole = new Blob([bytes], { type });
  self.postMessage({ id, stored: true });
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

function settle(entry: ThumbnailWorker, id: number, picture: Blob | null): void {
  const job = entry.jobs.get(id);
  if (!job) return;
  entry.jobs.delete(id);
  clearTimeout(job.timer);
  job.handedOver();
  job.resolve(picture);
}

/** Stops a worker that failed or hangs; its pictures are shown from their whole bytes. */
function retire(entry: ThumbnailWorker): void {
  const at = workers.indexOf(entry);
  if (at >= 0) workers.splice(at, 1);
  entry.worker.terminate();
  for (const id of [...entry.jobs.keys()]) settle(entry, id, null);
}

function startWorker(): ThumbnailWorker | null {
  if (workersUnavailable) return null;
  try {
    if (typeof Worker !== "function") throw new Error("no workers");
    workerUrl ??= URL.createObjectURL(new Blob([WORKER_SOURCE], { type: "text/javascript" }));
    const entry: ThumbnailWorker = { worker: new Worker(workerUrl), jobs: new Map() };
    entry.worker.onmessage = (event: MessageEvent<Reply>) => {
      const { id, stored, picture } = event.data;
      if (stored) entry.jobs.get(id)?.handedOver();
      else settle(entry, id, picture instanceof Blob ? picture : null);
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

export interface Thumbnail {
  /** Settles when the page's script thread is done with the bytes. */
  handedOver: Promise<void>;
  /** The thumbnail as an object URL; never fails. */
  url: Promise<string>;
}

/**
 * The thumbnail of a file's bytes: a scaled-down copy when a worker can
 * decode the picture, else the bytes themselves (of the given type).
 */
export function makeThumbnail(bytes: Uint8Array, type: string): Thumbnail {
  const whole = () => URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  const entry = pickWorker();
  if (!entry) return { handedOver: Promise.resolve(), url: Promise.resolve(whole()) };
  let handedOver: () => void = () => {};
  const handed = new Promise<void>((resolve) => (handedOver = resolve));
  const answer = new Promise<Blob | null>((resolve) => {
    const id = nextJobId++;
    entry.jobs.set(id, { handedOver, resolve, timer: setTimeout(() => retire(entry), THUMBNAIL_TIMEOUT_MS) });
    try {
      entry.worker.postMessage({ id, bytes, type, side: THUMBNAIL_SIDE });
    } catch {
      settle(entry, id, null);
    }
  });
  return {
    handedOver: handed,
    url: answer.then((picture) => (picture ? URL.createObjectURL(picture) : whole())),
  };
}
