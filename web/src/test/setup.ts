import "@testing-library/jest-dom/vitest";
import { afterEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { settleFakeBridge } from "./bridge";

// findBy* queries wait as long as a busy machine needs; only the test's own
// time limit ends them.
configure({ asyncUtilTimeout: 60_000 });

afterEach(async () => {
  cleanup();
  await settleFakeBridge();
  delete window.__VANTOREL_INTERNALS__;
});

// jsdom lacks these browser interfaces.
class ResizeObserverStub {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= ResizeObserverStub as unknown as typeof ResizeObserver;

let objectUrlCount = 0;
URL.createObjectURL ??= vi.fn(() => `blob:test/${++objectUrlCount}`);
URL.revokeObjectURL ??= vi.fn();

if (!window.matchMedia) {
  window.matchMedia = (query: string) => mediaQuery(query);
}

type ChangeListener = (event: { matches: boolean }) => void;
const mediaQueries = new Map<string, { matches: boolean; listeners: Set<ChangeListener> }>();

function mediaQuery(query: string): MediaQueryList {
  let state = mediaQueries.get(query);
  if (!state) {
    state = { matches: false, listeners: new Set() };
    mediaQueries.set(query, state);
  }
  const s = state;
  return {
    get matches() {
      return s.matches;
    },
    media: query,
    onchange: null,
    addEventListener: (_: string, l: ChangeListener) => s.listeners.add(l),
    removeEventListener: (_: string, l: ChangeListener) => s.listeners.delete(l),
    addListener: (l: ChangeListener) => s.listeners.add(l),
    removeListener: (l: ChangeListener) => s.listeners.delete(l),
    dispatchEvent: () => true,
  } as unknown as MediaQueryList;
}

/** Switches a media query in tests, notifying its change listeners. */
export function setMediaQuery(query: string, matches: boolean): number {
  mediaQuery(query);
  const s = mediaQueries.get(query)!;
  s.matches = matches;
  for (const l of [...s.listeners]) l({ matches });
  return s.listeners.size;
}
