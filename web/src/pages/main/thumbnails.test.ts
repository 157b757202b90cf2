// The page side of the thumbnail workers, against a stand-in Worker (jsdom has
// none; the real decoding is covered in the window by tests/e2e).
type Answer = "small" | "undecodable" | "crash" | "silent";

interface Job {
  id: number;
  bytes: Uint8Array;
  type: string;
  side: number;
}

class FakeWorker {
  static made: FakeWorker[] = [];
  static answer: Answer = "small";
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  jobs: Job[] = [];
  terminated = false;

  constructor(public url: string) {
    FakeWorker.made.push(this);
  }

  postMessage(job: Job) {
    this.jobs.push(job);
    const answer = FakeWorker.answer;
    setTimeout(() => {
      if (answer === "crash") this.onerror?.(new Event("error"));
      if (answer !== "crash" && answer !== "silent") this.onmessage?.({ data: { id: job.id, stored: true } });
      // The real worker answers a picture it cannot decode with the whole bytes.
      if (answer === "small" || answer === "undecodable") {
        const picture =
          answer === "small"
            ? new Blob(["small"], { type: "image/png" })
            : new Blob([job.bytes as BlobPart], { type: job.type });
        this.onmessage?.({ data: { id: job.id, picture } });
      }
    }, 1);
  }

  terminate() {
    this.terminated = true;
  }
}

async function load(answer: Answer) {
  vi.resetModules();
  FakeWorker.made = [];
  FakeWorker.answer = answer;
  vi.stubGlobal("Worker", FakeWorker);
  const urls: Blob[] = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    urls.push(blob as Blob);
    return `blob:test/${urls.length}`;
  });
  const thumbnails = await import("./thumbnails");
  // The URL once the thumbnail has also reported its bytes handed over, as
  // every thumbnail must, whatever becomes of its picture.
  const make = async (type: string) => {
    const made = thumbnails.makeThumbnail(bytes, type);
    const [, url] = await Promise.all([made.handedOver, made.url]);
    return url;
  };
  return { thumbnails, make, urls };
}

const bytes = new Uint8Array(5000);

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("thumbnails", () => {
  it("hands the picture to a worker and shows the small copy it answers", async () => {
    const { make, urls } = await load("small");
    const url = await make("image/jpeg");
    expect(url).toMatch(/^blob:/);
    expect(urls.at(-1)).toMatchObject({ size: 5, type: "image/png" });
    expect(FakeWorker.made[0].jobs[0]).toMatchObject({ bytes, type: "image/jpeg", side: 96 });
  });

  it.each([
    ["a picture the worker cannot decode", "undecodable"],
    ["a worker that fails", "crash"],
  ] as const)("shows the whole bytes for %s", async (_, answer) => {
    const { make, urls } = await load(answer);
    await make("image/tiff");
    expect(urls.at(-1)).toMatchObject({ size: 5000, type: "image/tiff" });
    expect(FakeWorker.made[0].terminated).toBe(answer === "crash");
  });

  it("replaces a worker that does not answer and shows the whole bytes", async () => {
    vi.useFakeTimers();
    const { thumbnails, make, urls } = await load("silent");
    const url = make("image/png");
    await vi.advanceTimersByTimeAsync(thumbnails.THUMBNAIL_TIMEOUT_MS);
    await url;
    expect(urls.at(-1)).toMatchObject({ size: 5000 });
    expect(FakeWorker.made[0].terminated).toBe(true);
    FakeWorker.answer = "small";
    const next = make("image/png");
    await vi.advanceTimersByTimeAsync(1);
    await next;
    expect(urls.at(-1)).toMatchObject({ size: 5 });
    expect(FakeWorker.made).toHaveLength(2);
  });

  it("shows the whole bytes where the web view has no workers", async () => {
    const { make, urls } = await load("small");
    vi.stubGlobal("Worker", undefined);
    await make("image/gif");
    expect(urls.at(-1)).toMatchObject({ size: 5000, type: "image/gif" });
  });

  it("spreads the pictures over at most four workers", async () => {
    const { make } = await load("small");
    await Promise.all(Array.from({ length: 9 }, () => make("image/png")));
    expect(FakeWorker.made).toHaveLength(4);
    expect(FakeWorker.made.map((w) => w.jobs.length).sort()).toEqual([2, 2, 2, 3]);
    await make("image/png");
    expect(FakeWorker.made).toHaveLength(4);
  });
});
