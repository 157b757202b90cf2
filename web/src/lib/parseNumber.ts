const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/**
 * Reads a number field's text as a decimal number: surrounding blanks ignored,
 * exponent form allowed, the empty text reading as 0; anything else is NaN.
 */
export function parseDecimal(text: string): number {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  return DECIMAL.test(trimmed) ? Number(trimmed) : NaN;
}
