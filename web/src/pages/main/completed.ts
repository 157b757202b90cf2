import type { QueuedImage } from "@/stores";

export type SortBy = "date" | "size";
export type SortOrder = "asc" | "desc";

function dateKey(file: QueuedImage): number {
  return file.completedAt ? new Date(file.completedAt).getTime() || 0 : 0;
}

function sizeKey(file: QueuedImage): number {
  return file.compressedSize ? file.compressedSize : file.size;
}

/** A stable sort of the completed entries (given in queue order). */
export function sortCompleted(files: QueuedImage[], by: SortBy, order: SortOrder): QueuedImage[] {
  const key = by === "date" ? dateKey : sizeKey;
  const sign = order === "asc" ? 1 : -1;
  return [...files].sort((a, b) => sign * (key(a) - key(b)));
}

/** The day of a completion, in the zh-CN long form, e.g. 2025年3月1日星期六. */
export function formatDayLabel(completedAt: string): string {
  return new Date(completedAt).toLocaleDateString("zh-CN", {
    year: "numeric",
    month: "long",
    day: "numeric",
    weekday: "long",
  });
}

/** The time of a completion on a 24-hour clock, e.g. 08:15. */
export function formatCompletedTime(completedAt: string): string {
  return new Date(completedAt).toLocaleTimeString("zh-CN", { hour: "2-digit", minute: "2-digit" });
}

export interface DayGroup {
  label: string;
  files: QueuedImage[];
}

/**
 * Groups a sorted list by the day of completion; groups stand in the order of
 * their first entry and keep the sorted order inside.
 */
export function groupByDay(sorted: QueuedImage[], unknownDate: string): DayGroup[] {
  const groups = new Map<string, QueuedImage[]>();
  for (const file of sorted) {
    const label = file.completedAt ? formatDayLabel(file.completedAt) : unknownDate;
    const group = groups.get(label);
    if (group) group.push(file);
    else groups.set(label, [file]);
  }
  return [...groups].map(([label, files]) => ({ label, files }));
}
