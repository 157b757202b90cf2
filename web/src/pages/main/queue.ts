import { fileStore, type QueuedImage } from "@/stores";
import { errorText, log } from "@/lib/activityLog";
import { openDialog, readFile } from "@/lib/ipc";
import { shortRandomId } from "@/lib/randomId";
import { IMAGE_EXTENSIONS } from "@/lib/imageExtensions";
import { slots } from "@/lib/slots";
import { makeThumbnail } from "./thumbnails";

const MIME_TYPES: Record<string, string> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  webp: "image/webp",
  gif: "image/gif",
  bmp: "image/bmp",
  tiff: "image/tiff",
};

/** The text after the last "/" of a path; "unknown" when that is empty. */
function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1) || "unknown";
}

/** The lower-cased text after the last "." of a path, or null without any ".". */
function extensionOf(path: string): string | null {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? null : path.slice(dot + 1).toLowerCase();
}

export function isImagePath(path: string): boolean {
  const ext = extensionOf(path);
  return ext !== null && IMAGE_EXTENSIONS.includes(ext);
}

// Every queue id drawn during this page load. The store finds entries by id, so
// two entries sharing one would be updated and removed together; an id is
// therefore never handed out twice.
const issuedIds = new Set<string>();

function newQueueId(): string {
  let id = shortRandomId();
  while (issuedIds.has(id)) id = shortRandomId();
  issuedIds.add(id);
  return id;
}

/**
 * Files being read and thumbnailed at the same time, over all adds of the
 * page load. Every file is read whole into page memory; reading hundreds of
 * large photos all at once would hold them all there together.
 */
const FILES_AT_ONCE = 4;
const fileSlots = slots(FILES_AT_ONCE);

// A file's bytes arrive on the page's script thread and are handed from there
// to a thumbnail worker, which stores them as a Blob (which costs the page's
// thread time too): one file at a time, so that the page gets its turn
// between two large files.
const handOverSlot = slots(1);

/** Reads one file and makes its pending queue entry; an unreadable file gets size 0. */
async function readQueuedImage(path: string): Promise<QueuedImage> {
  const entry: QueuedImage = {
    id: newQueueId(),
    name: fileNameOf(path),
    path,
    size: 0,
    status: "pending",
    thumbnail: "",
  };
  await fileSlots(async () => {
    const thumbnail = await handOverSlot(async () => {
      let bytes: Uint8Array;
      try {
        bytes = await readFile(path);
      } catch {
        // Queued anyway: the batch reports what is wrong with the file.
        return null;
      }
      entry.size = bytes.length;
      // The bytes go to the thumbnail's worker; nothing here uses them again.
      const made = makeThumbnail(bytes, MIME_TYPES[extensionOf(path) ?? ""] ?? "");
      await made.handedOver;
      return made;
    });
    if (thumbnail) entry.thumbnail = await thumbnail.url;
  });
  return entry;
}

/**
 * Rows that join the lists at a time. Rendering hundreds of new rows at once
 * holds the page's script thread for a long stretch; so a large add goes into
 * the lists ROWS_PER_SLICE rows at a time, one slice a frame.
 */
export const ROWS_PER_SLICE = 25;

/**
 * How long a slice waits for the next frame at most: a hidden window draws
 * no frames, and its adds go on all the same.
 */
const FRAME_WAIT_MS = 50;

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// The adds still appending, one after the other: the entries of one add stay
// together and in order, even when another add's reads end while its slices
// are going in.
let appending: Promise<void> = Promise.resolve();

function appendInSlices(entries: QueuedImage[]): Promise<void> {
  const appended = appending.then(async () => {
    for (let at = 0; at < entries.length; at += ROWS_PER_SLICE) {
      if (at > 0) await nextFrame();
      fileStore.getState().addFiles(entries.slice(at, at + ROWS_PER_SLICE));
    }
  });
  appending = appended;
  return appended;
}

/**
 * Reads every path (at most FILES_AT_ONCE files in hand at a time, their bytes
 * arriving one file at a time), then appends one pending entry per path, in
 * path order, ROWS_PER_SLICE entries a frame.
 */
export async function processPaths(paths: string[]): Promise<void> {
  if (paths.length === 0) {
    log("info", "没有新文件需要添加");
    return;
  }
  log("info", `processPaths 被调用，准备添加 ${paths.length} 个文件`);
  log("info", `路径列表: ${paths.join(", ")}`);
  const entries = await Promise.all(paths.map(readQueuedImage));
  log("info", `调用 addFiles，添加 ${entries.length} 个文件对象`);
  await appendInSlices(entries);
  log("info", "addFiles 调用完成");
}

/** Adds the files picked in the open dialog; no de-duplication. */
export async function addFromDialog(showPendingTab: () => void): Promise<void> {
  let answer: string | string[] | null;
  try {
    answer = await openDialog({
      multiple: true,
      filters: [{ name: "Images", extensions: [...IMAGE_EXTENSIONS] }],
    });
  } catch (error) {
    log("error", `选择文件失败: ${errorText(error)}`);
    return;
  }
  if (answer == null) return;
  const paths = typeof answer === "string" ? [answer] : answer;
  if (paths.length === 0) return;
  showPendingTab();
  await processPaths(paths);
}

// Thumbnails are object URLs; release the ones whose entries have left the queue.
fileStore.subscribe((state, previous) => {
  if (state.files.length >= previous.files.length) return;
  const live = new Set(state.files.map((f) => f.thumbnail));
  for (const f of previous.files) {
    if (f.thumbnail && !live.has(f.thumbnail)) URL.revokeObjectURL(f.thumbnail);
  }
});
