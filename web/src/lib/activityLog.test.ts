import { ActivityLog, type LogEntry } from "./activityLog";

function freshLog(): ActivityLog {
  // The class keeps one shared instance; tests work on their own.
  return new (ActivityLog as unknown as { new (): ActivityLog })();
}

describe("ActivityLog", () => {
  it("is one instance per page load", () => {
    expect(ActivityLog.getInstance()).toBe(ActivityLog.getInstance());
  });

  it("keeps the last 100 entries, oldest first", () => {
    const log = freshLog();
    for (let i = 1; i <= 150; i++) log.log("info", `step ${i}`);
    const logs = log.getLogs();
    expect(logs).toHaveLength(100);
    expect(logs[0].message).toBe("step 51");
    expect(logs[99].message).toBe("step 150");
    expect(logs[0]).toMatchObject({ type: "info", id: expect.any(String), timestamp: expect.any(String) });
  });

  it("stamps each entry with the time of day as the web view writes it", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const log = freshLog();
      for (const at of [Date.UTC(2026, 0, 2, 3, 4, 5), Date.UTC(2026, 6, 1, 23, 59, 59)]) {
        vi.setSystemTime(at);
        log.log("info", "x");
        expect(log.getLogs().at(-1)!.timestamp).toBe(new Date(at).toLocaleTimeString());
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("hands each listener its own copy, in subscription order", () => {
    const log = freshLog();
    const seen: string[] = [];
    let first: LogEntry[] = [];
    log.subscribe((logs) => {
      seen.push("a");
      first = logs;
      logs.pop();
    });
    log.subscribe((logs) => {
      seen.push(`b${logs.length}`);
    });
    log.log("error", "x");
    expect(seen).toEqual(["a", "b1"]);
    expect(first).toEqual([]);
    expect(log.getLogs()).toHaveLength(1);
  });

  it("unsubscribes every registration of a listener; clear notifies an empty list", () => {
    const log = freshLog();
    const listener = vi.fn();
    log.subscribe(listener);
    const off = log.subscribe(listener);
    log.log("success", "done");
    expect(listener).toHaveBeenCalledTimes(2);
    const other = vi.fn();
    log.subscribe(other);
    log.clear();
    expect(other).toHaveBeenLastCalledWith([]);
    expect(log.getLogs()).toEqual([]);
    off();
    log.log("info", "again");
    expect(listener).toHaveBeenCalledTimes(4);
  });

  it("still calls a listener removed during notify for that round", () => {
    const log = freshLog();
    const late = vi.fn();
    let offLate = () => {};
    log.subscribe(() => offLate());
    offLate = log.subscribe(late);
    log.log("info", "x");
    expect(late).toHaveBeenCalledTimes(1);
    log.log("info", "y");
    expect(late).toHaveBeenCalledTimes(1);
  });
});
