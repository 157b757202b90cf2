import { createJSONStorage, type PersistOptions, type PersistStorage } from "zustand/middleware";

/**
 * Local storage for a saved store. When the storage cannot be reached at all the
 * result is undefined, and the persist middleware then keeps the store in memory,
 * warning on each change. A write that the storage refuses (quota, private mode)
 * is reported on the console and leaves the change in memory; the next change
 * saves again.
 */
function localStorageFor<S>(): PersistStorage<S> | undefined {
  const json = createJSONStorage<S>(() => {
    const storage = window.localStorage;
    if (!storage) throw new Error("localStorage unavailable");
    return storage;
  });
  if (!json) return undefined;
  return {
    getItem: (name) => json.getItem(name),
    setItem: (name, value) => {
      try {
        json.setItem(name, value);
      } catch (error) {
        console.warn(`Could not save '${name}' to local storage:`, error);
      }
    },
    removeItem: (name) => json.removeItem(name),
  };
}

/**
 * Options shared by the saved stores: version 0, and a shallow merge of the saved
 * state over the defaults. Saved fields the store does not know are kept (and
 * written back later); a saved field that would replace an action is ignored,
 * since JSON cannot hold a function.
 */
export function savedStoreOptions<S extends object>(name: string): PersistOptions<S, S> {
  return {
    name,
    version: 0,
    storage: localStorageFor<S>(),
    merge: (persisted, current) => {
      const merged: Record<string, unknown> = { ...(current as Record<string, unknown>) };
      if (persisted && typeof persisted === "object" && !Array.isArray(persisted)) {
        for (const [key, value] of Object.entries(persisted)) {
          if (typeof merged[key] === "function") continue;
          merged[key] = value;
        }
      }
      return merged as S;
    },
  };
}
