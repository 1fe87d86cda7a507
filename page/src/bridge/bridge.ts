// The one way the page reaches the engine: the native function "D" called
// through window.__JUCE__, and the events the native side emits.

import { Code } from "./codes";
import { eventParsers, type EventMap, type EventName } from "./events";
import { isObject } from "./parse";

export interface Bridge {
  /** Calls "D" with the code and payload; resolves with the raw reply, rejects
      with a BridgeTimeoutError when the code's time limit passes first. */
  call(code: number, payload?: unknown): Promise<unknown>;
  /** Subscribes to an event; the handler sees parsed payloads only. Returns the unsubscribe function. */
  on<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): () => void;
  /** How many calls of "D" were sent since the page loaded. */
  callCount(): number;
}

export class BridgeTimeoutError extends Error {
  constructor(
    readonly code: number,
    readonly limitMs: number,
  ) {
    super(`No answer from the engine (action ${code}) within ${Math.round(limitMs / 1000)} s`);
    this.name = "BridgeTimeoutError";
  }
}

export const DEFAULT_TIME_LIMIT_MS = 5000;

// A file dialog answers when the user has chosen, which may take any time.
const waitsForUser = new Set<number>([Code.SAVE_STATE, Code.LOAD_STATE, Code.LOAD_SAMPLE_FOR_TRACK, Code.BROWSE_SAMPLE_TO_PREVIEW]);

// Work that runs before the reply: decoding, file writing, network checks, an
// offline render that answers only when it ends.
const longLimits = new Map<number, number>([
  [Code.START_AUDIO_BOUNCE, 15 * 60_000],
  [Code.BEGIN_EXTERNAL_FILE_DRAG, 60_000],
  [Code.LOAD_SAMPLE_FROM_DATA, 30_000],
  [Code.LOAD_SAMPLE_FROM_PATH, 30_000],
  [Code.LOAD_PRESET_DIRECT, 30_000],
  [Code.LOAD_PRESET_FROM_DATA, 30_000],
  [Code.SAVE_VOICE_PRESET, 30_000],
  [Code.LOAD_VOICE_PRESET, 30_000],
  [Code.EXPORT_MIDI, 30_000],
  [Code.GET_RANDOM_SAMPLES, 30_000],
  [Code.CHECK_FOR_UPDATES, 15_000],
  [Code.UPDATE_AUDIO_CONFIG, 15_000],
  [Code.SEARCH_SAMPLES, 15_000],
  // The folder chooser answers when it closes.
  [Code.ADD_SAMPLE_DIRECTORY, 300_000],
]);

/** The time limit of a code in milliseconds, or null for no limit. */
export function timeLimitFor(code: number): number | null {
  if (waitsForUser.has(code)) return null;
  return longLimits.get(code) ?? DEFAULT_TIME_LIMIT_MS;
}

/** The message of a reply that reports a failure, or null for a success. */
export function replyErrorText(reply: unknown): string | null {
  if (typeof reply === "string") {
    for (const prefix of ["ERROR:", "Error:"]) if (reply.startsWith(prefix)) return reply.slice(prefix.length).trim() || "Error";
    return null;
  }
  if (isObject(reply) && reply.success === false) {
    return typeof reply.error === "string" && reply.error !== "" ? reply.error : "The action failed";
  }
  return null;
}

/** A reply that may be JSON text, parsed; anything else as it came. */
export function parseJsonReply(reply: unknown): unknown {
  if (typeof reply !== "string") return reply;
  try {
    return JSON.parse(reply) as unknown;
  } catch {
    return reply;
  }
}

// ---------------------------------------------------------------------------

export interface JuceBackend {
  addEventListener(eventId: string, fn: (payload: unknown) => void): unknown;
  removeEventListener(handle: unknown): void;
  emitEvent(eventId: string, payload: unknown): void;
}

export interface JuceGlobal {
  backend: JuceBackend;
}

export function findJuce(w: unknown): JuceGlobal | null {
  if (!isObject(w)) return null;
  const juce = w.__JUCE__;
  if (!isObject(juce) || !isObject(juce.backend)) return null;
  const b = juce.backend;
  return typeof b.addEventListener === "function" && typeof b.emitEvent === "function" && typeof b.removeEventListener === "function"
    ? (juce as unknown as JuceGlobal)
    : null;
}

/** Runs `send`, which hands its answer function to whoever replies, under the
    code's time limit. A late answer after the limit is ignored. */
export function replyWithinLimit(code: number, send: (answer: (reply: unknown) => void) => void, onGiveUp?: () => void): Promise<unknown> {
  return new Promise<unknown>((resolve, reject) => {
    const limit = timeLimitFor(code);
    let settled = false;
    const timer =
      limit === null
        ? null
        : setTimeout(() => {
            if (settled) return;
            settled = true;
            onGiveUp?.();
            reject(new BridgeTimeoutError(code, limit));
          }, limit);
    send((reply) => {
      if (settled) return;
      settled = true;
      if (timer !== null) clearTimeout(timer);
      resolve(reply);
    });
  });
}

export function createJuceBridge(juce: JuceGlobal): Bridge {
  const pending = new Map<number, (reply: unknown) => void>();
  let nextResultId = 0;

  juce.backend.addEventListener("__juce__complete", (payload) => {
    if (!isObject(payload) || typeof payload.promiseId !== "number") return;
    const answer = pending.get(payload.promiseId);
    // An answer to a call that already gave up, or to an earlier page load.
    if (!answer) return;
    pending.delete(payload.promiseId);
    answer(payload.result);
  });

  return {
    call(code, payload) {
      const resultId = nextResultId++;
      return replyWithinLimit(
        code,
        (answer) => {
          pending.set(resultId, answer);
          const params = payload === undefined ? [code] : [code, payload];
          juce.backend.emitEvent("__juce__invoke", { name: "D", params, resultId });
        },
        () => pending.delete(resultId),
      );
    },
    on(event, handler) {
      const parse = eventParsers[event];
      const handle = juce.backend.addEventListener(event, (raw) => {
        const parsed = parse(raw);
        if (parsed !== null) handler(parsed);
      });
      return () => juce.backend.removeEventListener(handle);
    },
    callCount: () => nextResultId,
  };
}
