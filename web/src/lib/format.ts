// Display formatters: a point as the decimal sign, no digit grouping, the unit
// right after the number. toFixed rounds the exact binary value of the double
// and takes the larger magnitude on an exact tie, i.e. half away from zero.

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/** File sizes: B below 1 KiB, then KB and MB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes.toFixed(0)}B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)}KB`;
  return `${(bytes / MIB).toFixed(1)}MB`;
}

/** Durations in milliseconds: whole ms below one second, else seconds with two decimals. */
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${ms.toFixed(0)}ms`;
  return `${(ms / 1000).toFixed(2)}s`;
}

/** The saved-bytes total, which may be negative: KB (no decimals), MB (one), GB (two). */
export function formatSavedBytes(bytes: number): string {
  if (bytes < MIB) return `${(bytes / KIB).toFixed(0)}KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)}MB`;
  return `${(bytes / GIB).toFixed(2)}GB`;
}

/** A percentage or ratio with one decimal, rounded like the formatters above. */
export function formatOneDecimal(value: number): string {
  return value.toFixed(1);
}
