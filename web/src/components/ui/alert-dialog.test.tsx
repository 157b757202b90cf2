/// <reference types="vite/client" />
import { render, screen } from "@testing-library/react";
// The page's style sheet as Tailwind compiles it for the program.
import styleSheet from "@/index.css?inline";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "./alert-dialog";

/** The declarations of every plain rule, by selector; the keyframes by name and step. */
function readRules(css: string) {
  const rules = new Map<string, Map<string, string>>();
  const keyframes = new Map<string, Map<string, Map<string, string>>>();
  const declarations = (body: string) =>
    new Map(
      body
        .split(";")
        .map((d) => d.trim())
        .filter((d) => d.includes(":"))
        .map((d) => [d.slice(0, d.indexOf(":")).trim(), d.slice(d.indexOf(":") + 1).trim()]),
    );
  for (const [, name, body] of css.matchAll(/@keyframes ([\w-]+) \{((?:[^{}]*\{[^{}]*\})*)\s*\}/g)) {
    const steps = new Map<string, Map<string, string>>();
    for (const [, step, decls] of body.matchAll(/([\w%]+)\s*\{([^{}]*)\}/g)) steps.set(step, declarations(decls));
    keyframes.set(name, steps);
  }
  for (const [, selector, body] of css.matchAll(/([^{};]+)\{([^{}]*)\}/g)) {
    const key = selector.trim();
    rules.set(key, new Map([...(rules.get(key) ?? []), ...declarations(body)]));
  }
  return { rules, keyframes };
}

/** A length-percentage of the compiled sheet (var() resolved first) as a number of percent. */
function percent(value: string, vars: Map<string, string>): number {
  const resolved = value.replace(/var\((--[\w-]+)(?:,\s*([^)]*))?\)/g, (_, name: string, fallback?: string) =>
    vars.get(name) ?? (fallback?.trim() || "0"),
  );
  const tokens = resolved.replace(/calc/g, "").match(/-?[\d.]+%?|[-+*/()]/g) ?? [];
  let at = 0;
  const factor = (): number => {
    const token = tokens[at++];
    if (token === "(") {
      const inner = sum();
      at++; // ")"
      return inner;
    }
    if (token === "-") return -factor();
    return parseFloat(token);
  };
  const product = (): number => {
    let value = factor();
    while (tokens[at] === "*" || tokens[at] === "/") value = tokens[at++] === "*" ? value * factor() : value / factor();
    return value;
  };
  const sum = (): number => {
    let value = product();
    while (tokens[at] === "+" || tokens[at] === "-") value = tokens[at++] === "+" ? value + product() : value - product();
    return value;
  };
  return sum();
}

/**
 * Where a box with these declarations is moved to, in percent of its size,
 * and how far it is scaled: the `translate` and `scale` properties and the
 * translate() and scale() of `transform` together, as the browser applies them.
 */
function placement(decls: Map<string, string>, vars: Map<string, string>) {
  const [x = "0", y = "0"] = (decls.get("translate") ?? "0 0").split(/\s+(?![^(]*\))/);
  let dx = percent(x, vars);
  let dy = percent(y, vars);
  let scale = decls.has("scale") && decls.get("scale") !== "none" ? Number(decls.get("scale")) : 1;
  const transform = decls.get("transform") ?? "";
  const moved = transform.match(/translate\(([^,]+),([^)]+)\)/);
  if (moved) {
    dx += percent(moved[1], vars);
    dy += percent(moved[2], vars);
  }
  const scaled = transform.match(/scale\(([^)]+)\)/);
  if (scaled) scale *= Number(scaled[1]);
  return { dx, dy, scale };
}

describe("AlertDialogContent", () => {
  it("opens and closes with a short slide and a zoom from 95 %, from where the panel rests", () => {
    render(
      <AlertDialog open>
        <AlertDialogContent>
          <AlertDialogTitle>t</AlertDialogTitle>
          <AlertDialogDescription>d</AlertDialogDescription>
          <AlertDialogAction>ok</AlertDialogAction>
        </AlertDialogContent>
      </AlertDialog>,
    );
    const panel = screen.getByRole("alertdialog");
    const { rules, keyframes } = readRules(styleSheet);
    // The panel's own declarations at rest, from its plain (not responsive) classes.
    const rest = new Map<string, string>();
    for (const name of panel.classList) {
      const escaped = "." + name.replace(/[^\w-]/g, (c) => `\\${c}`);
      for (const [property, value] of rules.get(escaped) ?? []) rest.set(property, value);
    }
    const vars = new Map([...rest].filter(([property]) => property.startsWith("--")));
    const motion = (state: string) =>
      rules.get(`.dialog-content-motion[data-state="${state}"]`)?.get("animation")?.split(" ")[0] ?? "";

    const resting = placement(rest, vars);
    expect(resting).toEqual({ dx: -50, dy: -50, scale: 1 });
    const ends = {
      opening: keyframes.get(motion("open"))?.get("from"),
      closing: keyframes.get(motion("closed"))?.get("to"),
    };
    for (const [what, step] of Object.entries(ends)) {
      expect(step, what).toBeDefined();
      const far = placement(new Map([...rest, ...step!]), vars);
      // 2 % of the panel's height above its place, at 95 % of its size.
      expect({ what, dx: far.dx - resting.dx, dy: far.dy - resting.dy, scale: far.scale }).toEqual({
        what,
        dx: 0,
        dy: 2,
        scale: 0.95,
      });
    }
  });
});
