/**
 * A short random identifier: the base-36 text of Math.random() without its
 * leading "0." and the next five digits (as a rule five or six characters).
 */
export function shortRandomId(): string {
  return Math.random().toString(36).substring(7);
}
