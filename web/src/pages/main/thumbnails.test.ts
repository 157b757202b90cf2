// The page side of the thumbnail workers, against a stand-in Worker (jsdom has
// none; the real decoding is covered in the window by tests/e2e).
import type { ThumbnailRequest } from "./thumbnails";

type Answer = "small" | "undecodable" | "crash" | "crash after storing" | "silent";

type Job = ThumbnailRequest;

class FakeWorker {
  static made: FakeWorker[] = [];
  static answer: Answer = "small";
  /** Buffers the stand-in refuses to take over, as the web view does for pinned ones. */
  static pinned = new Set<ArrayBuffer>();
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  jobs: Job[] = [];
  transferred: boolean[] = [];
  terminated = false;
  /** The page's answers to turn questions, by picture. */
  turns = new Map<number, () => void>();

  constructor(public url: string) {
    FakeWorker.made.push(this);
  }

  postMessage(message: Job | { turn: number }, transfer?: ArrayBuffer[]) {
    if ("turn" in message) return this.turns.get(message.turn)?.();
    if (transfer?.some((b) => FakeWorker.pinned.has(b))) throw new DOMException("pinned", "DataCloneError");
    // What the worker receives, and the sender's buffer detached when it was transferred.
    const job = structuredClone(message, { transfer });
    this.jobs.push(job);
    this.transferred.push(transfer !== undefined);
    const answer = FakeWorker.answer;
    // Like the real worker between two parts of the bytes, it waits for the page's turn.
    const turn = new Promise<void>((resolve) => this.turns.set(job.id, resolve));
    setTimeout(() => this.onmessage?.({ data: { id: job.id, turn: true } }), 1);
    void turn.then(() => setTimeout(() => {
      const whole = new Blob([new Uint8Array(job.buffer, job.offset, job.length)], { type: job.type });
      if (answer === "crash") return this.onerror?.(new Event("error"));
      this.onmessage?.({ data: { id: job.id, stored: true } });
      this.onmessage?.({ data: { id: job.id, kept: whole } });
      if (answer === "crash after storing") return this.onerror?.(new Event("error"));
      // The real worker answers a picture it cannot decode with the whole bytes.
      if (answer === "small" || answer === "undecodable") {
        const picture = answer === "small" ? new Blob(["small"], { type: "image/png" }) : whole;
        this.onmessage?.({ data: { id: job.id, picture } });
      }
    }, 1));
  }

  terminate() {
    this.terminated = true;
  }
}

async function load(answer: Answer) {
  vi.resetModules();
  FakeWorker.made = [];
  FakeWorker.answer = answer;
  FakeWorker.pinned.clear();
  vi.stubGlobal("Worker", FakeWorker);
  const urls: Blob[] = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    urls.push(blob as Blob);
    return `blob:test/${urls.length}`;
  });
  const thumbnails = await import("./thumbnails");
  // The URL once the thumbnail has also reported its bytes handed over, as
  // every thumbnail must, whatever becomes of its picture.
  const make = async (type: string, bytes = new Uint8Array(5000)) => {
    const made = thumbnails.makeThumbnail(bytes, type);
    const [, url] = await Promise.all([made.handedOver, made.url]);
    return url;
  };
  return { thumbnails, make, urls };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("thumbnails", () => {
  it("moves the bytes to a worker without a copy and shows the small copy it answers", async () => {
    const { make, urls } = await load("small");
    const file = new Uint8Array(new ArrayBuffer(6000), 1000, 5000);
    const url = await make("image/jpeg", file);
    expect(url).toMatch(/^blob:/);
    expect(urls.at(-1)).toMatchObject({ size: 5, type: "image/png" });
    // The page's buffer went over whole, with where the file lies in it.
    expect(file.buffer.byteLength).toBe(0);
    expect(FakeWorker.made[0].transferred).toEqual([true]);
    expect(FakeWorker.made[0].jobs[0]).toMatchObject({ offset: 1000, length: 5000, type: "image/jpeg", side: 96 });
    expect(FakeWorker.made[0].jobs[0].buffer.byteLength).toBe(6000);
  });

  it("hands a buffer the web view does not let go of over as a copy", async () => {
    const { make, urls } = await load("small");
    const file = new Uint8Array(5000);
    FakeWorker.pinned.add(file.buffer);
    await make("image/png", file);
    expect(FakeWorker.made[0].transferred).toEqual([false]);
    expect(file.byteLength).toBe(5000);
    expect(urls.at(-1)).toMatchObject({ size: 5 });
  });

  it.each([
    // what the worker does, what the list shows (the whole bytes or nothing), worker stopped
    ["cannot decode the picture", "undecodable", 5000, false],
    ["fails after it stored the bytes", "crash after storing", 5000, true],
    ["fails before it stored the bytes, which went with it", "crash", null, true],
  ] as const)("a worker that %s", async (_, answer, shownSize, stopped) => {
    const { make, urls } = await load(answer);
    const url = await make("image/tiff");
    if (shownSize === null) {
      expect(url).toBe("");
    } else {
      expect(urls.at(-1)).toMatchObject({ size: shownSize, type: "image/tiff" });
    }
    expect(FakeWorker.made[0].terminated).toBe(stopped);
  });

  it("replaces a worker whose decoder does not answer and shows the whole bytes", async () => {
    vi.useFakeTimers();
    const { thumbnails, make, urls } = await load("silent");
    const url = make("image/png");
    await vi.advanceTimersByTimeAsync(thumbnails.THUMBNAIL_TIMEOUT_MS);
    expect(await url).toMatch(/^blob:/);
    expect(urls.at(-1)).toMatchObject({ size: 5000, type: "image/png" });
    expect(FakeWorker.made[0].terminated).toBe(true);
    FakeWorker.answer = "small";
    const next = make("image/png");
    await vi.advanceTimersByTimeAsync(10);
    expect(await next).toMatch(/^blob:/);
    expect(FakeWorker.made).toHaveLength(2);
  });

  it("shows the whole bytes where the web view has no workers", async () => {
    const { make, urls } = await load("small");
    vi.stubGlobal("Worker", undefined);
    await make("image/gif");
    expect(urls.at(-1)).toMatchObject({ size: 5000, type: "image/gif" });
  });

  it("spreads the pictures over at most four workers and stops those left idle", async () => {
    vi.useFakeTimers();
    const { thumbnails, make } = await load("small");
    const all = Promise.all(Array.from({ length: 9 }, () => make("image/png")));
    await vi.advanceTimersByTimeAsync(10);
    await all;
    expect(FakeWorker.made).toHaveLength(4);
    expect(FakeWorker.made.map((w) => w.jobs.length).sort()).toEqual([2, 2, 2, 3]);

    // Work within the idle time keeps the workers; the same ones take it.
    await vi.advanceTimersByTimeAsync(thumbnails.WORKER_IDLE_MS - 30);
    const again = make("image/png");
    await vi.advanceTimersByTimeAsync(10);
    await again;
    expect(FakeWorker.made).toHaveLength(4);
    expect(FakeWorker.made.filter((w) => w.terminated)).toHaveLength(0);

    // Idle for long enough, every worker stops; the next picture starts a new one.
    await vi.advanceTimersByTimeAsync(thumbnails.WORKER_IDLE_MS);
    expect(FakeWorker.made.every((w) => w.terminated)).toBe(true);
    const later = make("image/png");
    await vi.advanceTimersByTimeAsync(10);
    expect(await later).toMatch(/^blob:/);
    expect(FakeWorker.made).toHaveLength(5);
  });
});
