// Defensive readers for values that come from the native side. Each returns
// the fallback for a missing value or one of the wrong kind, so a malformed
// payload degrades to defaults instead of throwing inside a view.

export type Json = unknown;
export type JsonObject = Record<string, unknown>;

export function isObject(v: unknown): v is JsonObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function num(v: unknown, fallback = 0): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export function int(v: unknown, fallback = 0): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : fallback;
}

export function bool(v: unknown, fallback = false): boolean {
  return typeof v === "boolean" ? v : fallback;
}

export function str(v: unknown, fallback = ""): string {
  return typeof v === "string" ? v : fallback;
}

export function arr(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** An array of exactly `length` entries read with `read`, padded with `pad`. */
export function fixed<T>(v: unknown, length: number, read: (e: unknown) => T, pad: T): T[] {
  const source = arr(v);
  const out: T[] = new Array<T>(length);
  for (let i = 0; i < length; i++) out[i] = i < source.length ? read(source[i]) : pad;
  return out;
}

export function list<T>(v: unknown, read: (e: unknown) => T | null): T[] {
  const out: T[] = [];
  for (const e of arr(v)) {
    const r = read(e);
    if (r !== null) out.push(r);
  }
  return out;
}

export function numOrNull(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

/** `next`, with every part that equals the same part of `old` replaced by
    the old one (`old` itself when all of it is equal): views that select
    an unchanged part see the same object and do not render. */
export function keepEqual<T>(old: T, next: T): T {
  if (Object.is(old, next)) return old;
  if (Array.isArray(old) && Array.isArray(next)) {
    let same = old.length === next.length;
    const out = next.map((v, i) => {
      const kept = keepEqual(old[i], v);
      if (kept !== old[i]) same = false;
      return kept;
    });
    return (same ? old : out) as T;
  }
  if (isObject(old) && isObject(next)) {
    const keys = Object.keys(next);
    let same = keys.length === Object.keys(old).length;
    const out: JsonObject = {};
    for (const k of keys) {
      out[k] = keepEqual(old[k], next[k]);
      if (out[k] !== old[k]) same = false;
    }
    return (same ? old : out) as T;
  }
  return next;
}
