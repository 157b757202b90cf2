import type { VantorelInternals } from "@/lib/ipc";

export interface SentCall {
  cmd: string;
  args: Record<string, unknown>;
  argsJson: string;
  callbackId: number;
  errorId: number;
}

/** A command handler of the fake shell: its value is the reply, a throw the error text. */
export type Handler = (args: Record<string, unknown>) => unknown;

let current: { outstanding: () => number } | null = null;

/**
 * Waits (a short while at most) until the fake bridge has answered every call
 * it can answer, so that no chain of calls started by a test, such as the drop
 * listener's four subscriptions, runs on into the next test or past the end.
 */
export async function settleFakeBridge(): Promise<void> {
  const bridge = current;
  current = null;
  if (!bridge) return;
  for (let i = 0; i < 100 && bridge.outstanding() > 0; i++) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

/**
 * A stand-in for the shell's injected bridge: records every call, answers from
 * the given handlers on a later task, and delivers events to listeners.
 */
export function installFakeBridge(handlers: Record<string, Handler> = {}) {
  const callbacks = new Map<number, { fn: (value: unknown) => void; once: boolean }>();
  const calls: SentCall[] = [];
  let nextId = 1;
  let nextEventId = 100;
  let unanswered = 0;

  const internals: VantorelInternals = {
    metadata: {
      currentWindow: { label: "main" },
      currentWebview: { windowLabel: "main", label: "main" },
    },
    transformCallback(fn, once) {
      const id = nextId++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, value) {
      const cb = callbacks.get(id);
      if (!cb) return;
      if (cb.once) callbacks.delete(id);
      cb.fn(value);
    },
    ipc(cmd, callbackId, errorId, argsJson) {
      const call = { cmd, args: JSON.parse(argsJson), argsJson, callbackId, errorId };
      calls.push(call);
      const handler =
        handlers[cmd] ?? (cmd === "plugin:event|listen" ? () => nextEventId++ : undefined);
      if (!handler) return;
      unanswered++;
      setTimeout(async () => {
        try {
          const value = await handler(call.args);
          internals.runCallback(callbackId, value);
        } catch (error) {
          internals.runCallback(errorId, String(error));
        } finally {
          unanswered--;
        }
      }, 0);
    },
  };
  window.__VANTOREL_INTERNALS__ = internals;
  current = { outstanding: () => [...callbacks.values()].filter((c) => c.once).length };

  return {
    internals,
    calls,
    callbacks,
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    /**
     * Resolves once every call sent so far has had its answer and the page has
     * run what the answers started up to its next wait on a timer or a call.
     * Only for handlers that answer.
     */
    async answered() {
      do {
        await new Promise((resolve) => setTimeout(resolve, 0));
      } while (unanswered > 0);
    },
    /** Delivers a window event to every listener registered for it. */
    emit(event: string, payload: unknown) {
      for (const c of calls) {
        if (c.cmd === "plugin:event|listen" && c.args.event === event) {
          internals.runCallback(c.args.handler as number, { event, id: 0, payload });
        }
      }
    },
  };
}
