import { useEffect, useState } from "react";
import { activityLog, type LogEntry } from "@/lib/activityLog";

/** Keeps a live copy of the activity log for the life of the page; renders nothing. */
export function LogCollector() {
  const [, setLogs] = useState<LogEntry[]>([]);
  useEffect(() => activityLog.subscribe(setLogs), []);
  return null;
}
