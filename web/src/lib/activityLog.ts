import { shortRandomId } from "./randomId";

export type LogType = "info" | "success" | "error";

export interface LogEntry {
  id: string;
  type: LogType;
  message: string;
  timestamp: string;
}

export type LogListener = (logs: LogEntry[]) => void;

const MAX_ENTRIES = 100;

// The time as Date.prototype.toLocaleTimeString() writes it, from one
// formatter: toLocaleTimeString builds a new one on every call, which costs
// the page's thread a fifth of a millisecond each, and a large drop logs a
// line per file.
let timeFormat: Intl.DateTimeFormat | undefined;
function timeOfDay(date: Date): string {
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" });
  return timeFormat.format(date);
}

/** The page's in-memory record of its last 100 steps; one instance per page load. */
export class ActivityLog {
  private static instance: ActivityLog | undefined;
  private listeners: LogListener[] = [];
  private logs: LogEntry[] = [];

  static getInstance(): ActivityLog {
    if (!ActivityLog.instance) ActivityLog.instance = new ActivityLog();
    return ActivityLog.instance;
  }

  log(type: LogType, message: string): void {
    const entry: LogEntry = {
      id: shortRandomId(),
      type,
      message,
      timestamp: timeOfDay(new Date()),
    };
    this.logs = [...this.logs, entry].slice(-MAX_ENTRIES);
    this.notify();
  }

  /** Adds a listener; the returned function removes every registration of it. */
  subscribe(listener: LogListener): () => void {
    this.listeners = [...this.listeners, listener];
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  notify(): void {
    // Iterate over the list as it stands; removals build a new list.
    for (const listener of this.listeners) listener([...this.logs]);
  }

  clear(): void {
    this.logs = [];
    this.notify();
  }

  getLogs(): LogEntry[] {
    return [...this.logs];
  }
}

export const activityLog = ActivityLog.getInstance();

/** Writes one entry into the page's activity log. */
export function log(type: LogType, message: string): void {
  activityLog.log(type, message);
}

/** The text of an error value as the log shows it. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
