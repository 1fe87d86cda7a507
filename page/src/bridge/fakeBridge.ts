// A bridge with the real one's interface for tests and for running the page
// in a plain browser: it records every call, answers from scripted handlers
// and lets the caller emit events as the native side would.

import { replyWithinLimit, type Bridge } from "./bridge";
import { eventParsers, type EventMap, type EventName } from "./events";

/** A handler's result that leaves the call unanswered (the time limit then applies). */
export const NO_REPLY = Symbol("no reply");

export type FakeHandler = (payload: unknown, fake: FakeBridge) => unknown;

export interface RecordedCall {
  code: number;
  payload: unknown;
}

export class FakeBridge implements Bridge {
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<number, FakeHandler>();
  private readonly listeners = new Map<string, Set<(raw: unknown) => void>>();
  /** Delay before each answer; 0 answers on the next microtask. */
  latencyMs = 0;

  /** Sets the answer of a code: a fixed reply, or a function of the payload. */
  handle(code: number, reply: FakeHandler | string | number | boolean | object): this {
    this.handlers.set(code, typeof reply === "function" ? (reply as FakeHandler) : () => reply);
    return this;
  }

  hasHandler(code: number): boolean {
    return this.handlers.has(code);
  }

  /** Emits an event with a raw payload; it is parsed as the real bridge parses it. */
  emit(event: EventName | string, raw: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(raw);
  }

  callsOf(code: number): unknown[] {
    return this.calls.filter((c) => c.code === code).map((c) => c.payload);
  }

  call(code: number, payload?: unknown): Promise<unknown> {
    this.calls.push({ code, payload });
    return replyWithinLimit(code, (answer) => {
      const run = async () => {
        const handler = this.handlers.get(code);
        const reply = handler ? handler(payload, this) : `Error: Unsupported action type ${code}`;
        if (reply === NO_REPLY) return;
        answer(await reply);
        // The native side handles one call at a time and each message reaches
        // the page as its own task, so whatever the page does with a reply
        // happens before the next call's events arrive.
        for (let i = 0; i < 20; i++) await Promise.resolve();
      };
      this.queue = this.queue.then(() => (this.latencyMs > 0 ? new Promise<void>((r) => setTimeout(() => void run().then(r), this.latencyMs)) : run()));
    });
  }

  private queue: Promise<void> = Promise.resolve();

  on<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): () => void {
    const parse = eventParsers[event] as (raw: unknown) => EventMap[E] | null;
    const listener = (raw: unknown) => {
      const parsed = parse(raw);
      if (parsed !== null) handler(parsed);
    };
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }

  callCount(): number {
    return this.calls.length;
  }
}
