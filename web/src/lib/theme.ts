import type { Theme } from "@/stores";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function setRootClass(cls: "light" | "dark" | null): void {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  if (cls) root.classList.add(cls);
}

/**
 * Puts the theme class on the root element. "system" follows the operating
 * system's appearance, live, until the returned function is called; any other
 * value (an edited saved entry may hold one) sets neither class (the light look).
 */
export function applyTheme(theme: Theme): () => void {
  if (theme !== "system") {
    setRootClass(theme === "light" || theme === "dark" ? theme : null);
    return () => {};
  }
  const query = window.matchMedia(DARK_QUERY);
  const follow = () => setRootClass(query.matches ? "dark" : "light");
  follow();
  query.addEventListener("change", follow);
  return () => query.removeEventListener("change", follow);
}
