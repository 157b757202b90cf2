/**
 * Waits until `check` passes, however long a busy machine takes to get
 * there: only the test's own time limit ends the wait. For conditions that
 * the page reaches on its own (a reply applied, a log line written).
 */
export function eventually<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: 60_000, interval: 5 });
}
