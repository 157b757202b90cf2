import type { QueuedImage } from "@/stores";
import { formatCompletedTime, formatDayLabel, groupByDay, sortCompleted } from "./completed";

const file = (name: string, size: number, completedAt?: string, compressedSize?: number): QueuedImage => ({
  id: name,
  name,
  path: `/p/${name}`,
  size,
  status: "completed",
  thumbnail: "",
  completedAt,
  compressedSize,
});

// Mid-day times keep the local day the same in every time zone of the tests.
const MAR1 = "2025-03-01T12:00:00.000Z";
const MAR1_LATER = "2025-03-01T12:30:00.000Z";
const MAR2 = "2025-03-02T12:00:00.000Z";

describe("sortCompleted", () => {
  const files = [
    file("a", 500, MAR1, 100), // size key 100
    file("b", 300, MAR2), // size key 300 (no compressed size)
    file("c", 200, undefined, 0), // size key 200 (compressed size 0), date key 0
    file("d", 100, MAR1_LATER, 300), // size key 300, ties with b
  ];
  it.each([
    ["date", "desc", ["b", "d", "a", "c"]],
    ["date", "asc", ["c", "a", "d", "b"]],
    ["size", "desc", ["b", "d", "c", "a"]],
    ["size", "asc", ["a", "c", "b", "d"]],
  ] as const)("by %s %s", (by, order, names) => {
    expect(sortCompleted(files, by, order).map((f) => f.name)).toEqual(names);
  });
});

describe("groupByDay", () => {
  it("labels days in zh-CN whatever the page language and keeps first-appearance order", () => {
    const sorted = sortCompleted(
      [file("big", 900, MAR1, 900), file("small", 100, MAR2, 100), file("mid", 500, MAR1, 500), file("x", 1)],
      "size",
      "asc",
    );
    const groups = groupByDay(sorted, "Unknown Date");
    expect(groups.map((g) => [g.label, g.files.map((f) => f.name)])).toEqual([
      ["Unknown Date", ["x"]],
      ["2025年3月2日星期日", ["small"]],
      ["2025年3月1日星期六", ["mid", "big"]],
    ]);
  });

  it("writes the time of day on a 24-hour clock", () => {
    const d = new Date(2025, 2, 1, 8, 5);
    expect(formatCompletedTime(d.toISOString())).toBe("08:05");
    expect(formatCompletedTime(new Date(2025, 2, 1, 20, 45).toISOString())).toBe("20:45");
    expect(formatDayLabel(d.toISOString())).toBe("2025年3月1日星期六");
  });
});
