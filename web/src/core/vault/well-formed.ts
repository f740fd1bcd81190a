// Native JSON refuses text holding a lone UTF-16 surrogate, so such text is made well formed before it is stored.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const HAS_SURROGATE = /[\uD800-\uDFFF]/;

export function toWellFormed(text: string): string {
  // Most text has no surrogate at all; only then is the slower pattern run.
  return HAS_SURROGATE.test(text) ? text.replace(LONE_SURROGATE, '\uFFFD') : text;
}

/**
 * Replaces every lone surrogate by U+FFFD in the texts and keys of a JSON-like value. Unchanged parts are
 * returned as they are, so a value without any is returned itself.
 */
export function toWellFormedDeep<T>(value: T): T {
  return repair(value) as T;
}

function repair(value: unknown): unknown {
  if (typeof value === 'string') return toWellFormed(value);
  if (Array.isArray(value)) {
    let out: unknown[] | undefined;
    value.forEach((item, i) => {
      const fixed = repair(item);
      if (fixed !== item) (out ??= value.slice())[i] = fixed;
    });
    return out ?? value;
  }
  if (Object.prototype.toString.call(value) === '[object Object]') {
    let changed = false;
    const pairs = Object.entries(value as object).map(([key, item]) => {
      const fixedKey = toWellFormed(key);
      const fixed = repair(item);
      if (fixedKey !== key || fixed !== item) changed = true;
      return [fixedKey, fixed] as const;
    });
    return changed ? Object.fromEntries(pairs) : value;
  }
  return value;
}
