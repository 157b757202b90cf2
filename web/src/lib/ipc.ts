// The page's side of the bridge to the native shell. The shell injects
// window.__VANTOREL_INTERNALS__ before the page script runs; every call goes
// through its callback registry and its ipc() send.

export interface VantorelInternals {
  metadata: {
    currentWindow: { label: string };
    currentWebview: { windowLabel: string; label: string };
  };
  transformCallback(fn: (value: unknown) => void, once: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, value: unknown): void;
  ipc(cmd: string, callbackId: number, errorId: number, argsJson: string): void;
}

declare global {
  interface Window {
    __VANTOREL_INTERNALS__?: VantorelInternals;
  }
}

const RECHECK_MS = 50;

type Send = (internals: VantorelInternals) => void;
const waiting: Send[] = [];
let recheckTimer: ReturnType<typeof setTimeout> | undefined;

function flushWaiting(): void {
  const internals = window.__VANTOREL_INTERNALS__;
  if (!internals) {
    scheduleRecheck();
    return;
  }
  if (recheckTimer !== undefined) {
    clearTimeout(recheckTimer);
    recheckTimer = undefined;
  }
  while (waiting.length > 0) waiting.shift()!(internals);
}

function scheduleRecheck(): void {
  if (recheckTimer !== undefined) return;
  recheckTimer = setTimeout(() => {
    recheckTimer = undefined;
    flushWaiting();
  }, RECHECK_MS);
}

/**
 * Runs fn with the bridge, at once when it is there and nothing waits before it;
 * otherwise after the calls made earlier, once the bridge has appeared.
 */
function withInternals(fn: Send): void {
  waiting.push(fn);
  flushWaiting();
}

/** Calls a native command; resolves with its reply, rejects with its error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    withInternals((internals) => {
      let callbackId: number | undefined;
      let errorId: number | undefined;
      try {
        callbackId = internals.transformCallback((value) => {
          if (errorId !== undefined) internals.unregisterCallback(errorId);
          resolve(value as T);
        }, true);
        errorId = internals.transformCallback((error) => {
          if (callbackId !== undefined) internals.unregisterCallback(callbackId);
          reject(error);
        }, true);
        // undefined keys are left out, NaN and the infinities become null
        internals.ipc(cmd, callbackId, errorId, JSON.stringify(args));
      } catch (error) {
        if (callbackId !== undefined) internals.unregisterCallback(callbackId);
        if (errorId !== undefined) internals.unregisterCallback(errorId);
        reject(error);
      }
    });
  });
}

/** Resolves with the bridge once it is available. */
function bridge(): Promise<VantorelInternals> {
  return new Promise((resolve) => withInternals(resolve));
}

// ---- plugin calls ---------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export type OpenDialogOptions =
  | { multiple: boolean; filters: DialogFilter[] }
  | { directory: true; multiple: false };

/** The open dialog: null when cancelled, else one path or a list of paths. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

/** Reads a whole file; a JSON list of byte values is accepted as well. */
export async function readFile(path: string): Promise<Uint8Array> {
  const reply = await invoke<unknown>("plugin:fs|read_file", { path });
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  throw new Error("read_file: unexpected reply");
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** Lists a folder one level deep. */
export function readDir(path: string): Promise<DirEntry[]> {
  return invoke("plugin:fs|read_dir", { path });
}

/** Shows an item selected in its folder in the system file manager. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke("plugin:opener|reveal_item_in_dir", { paths: [path] });
}

// ---- window events ----------------------------------------------------------

export interface BridgeEvent<P> {
  event: string;
  id: number;
  payload: P;
}

/**
 * Subscribes to an event of this page's window; resolves with a function that
 * ends the subscription.
 */
export async function listen<P>(
  event: string,
  handler: (event: BridgeEvent<P>) => void,
): Promise<() => Promise<void>> {
  const internals = await bridge();
  const handlerId = internals.transformCallback((value) => handler(value as BridgeEvent<P>), false);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "WebviewWindow", label: internals.metadata.currentWebview.label },
      handler: handlerId,
    });
  } catch (error) {
    internals.unregisterCallback(handlerId);
    throw error;
  }
  return async () => {
    internals.unregisterCallback(handlerId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

export interface Position {
  x: number;
  y: number;
}

export type DragDropPayload =
  | { type: "enter"; paths: string[]; position: Position }
  | { type: "over"; position: Position }
  | { type: "drop"; paths: string[]; position: Position }
  | { type: "leave" };

const DRAG_EVENTS = {
  enter: "vantorel://drag-enter",
  over: "vantorel://drag-over",
  drop: "vantorel://drag-drop",
  leave: "vantorel://drag-leave",
} as const;

interface NativeDragPayload {
  paths?: string[];
  position?: Position;
}

function dragPayload(type: keyof typeof DRAG_EVENTS, raw: NativeDragPayload | null): DragDropPayload {
  switch (type) {
    case "enter":
    case "drop":
      return { type, paths: raw?.paths ?? [], position: raw?.position ?? { x: 0, y: 0 } };
    case "over":
      return { type, position: raw?.position ?? { x: 0, y: 0 } };
    case "leave":
      return { type };
  }
}

/**
 * Subscribes one callback to the window's drag-enter, drag-over, drag-drop and
 * drag-leave events, in that order, each after the previous is confirmed.
 * Resolves with one function that ends all four subscriptions.
 */
export async function onDragDropEvent(
  handler: (event: BridgeEvent<DragDropPayload>) => void,
): Promise<() => void> {
  const unlisteners: Array<() => Promise<void>> = [];
  const unlistenAll = () => {
    for (const unlisten of unlisteners) void unlisten().catch(() => {});
  };
  try {
    for (const type of ["enter", "over", "drop", "leave"] as const) {
      unlisteners.push(
        await listen<NativeDragPayload | null>(DRAG_EVENTS[type], (e) =>
          handler({ event: e.event, id: e.id, payload: dragPayload(type, e.payload) }),
        ),
      );
    }
  } catch (error) {
    unlistenAll();
    throw error;
  }
  return unlistenAll;
}
