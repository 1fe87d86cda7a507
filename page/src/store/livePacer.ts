// When the values that move while a song plays are shown. Each showing costs
// the web engine a frame, a few milliseconds of its time whatever the frame
// holds, so the playhead, the flashes of the tracks that fire and the meters
// move together in as few frames as they need: about two a step.

/** A step waits this long at most for the triggers the engine sends a little
    after it, so the playhead and the flashes of its step move in one frame. */
export const STEP_GATHER_MS = 40;
/** The triggers of one step come as a burst of events: the first waits this
    long for the rest. */
export const TRIGGER_GATHER_MS = 4;
/** A step or a trigger shows no sooner than this after the last showing. */
export const STEP_GAP_MS = 30;
/** The meters and the flashes' fades show with a step, or this long after
    the last showing. That is longer than a sixteenth above 100 BPM, so while
    such a song plays they ride along with its steps, in one frame a step
    instead of two; between slower steps, or stopped, about 7 times a second. */
export const METER_INTERVAL_MS = 150;

/** What a showing shows: "step" the playhead and the triggers, "meters" the
    meters and the fades. A showing of the step shows the meters too. */
export type Showing = "step" | "meters";

/** Paces the showings of the live values. Told of each change as it comes,
    it calls `show` with what is due: a step once its triggers have come, or
    its gathering time has passed; a trigger with no step pending at once
    after its burst; the meters at the next showing of a step, or an interval
    after the last showing, whichever comes first. Message thread (the page's
    one thread); `show` is called from a timer, or at once for meters after a
    quiet interval. */
export class LivePacer {
  private shownAt = -Infinity;
  private stepDue = Infinity;
  private metersDue = Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private timerAt = Infinity;

  constructor(private readonly show: (what: Showing[]) => void) {}

  /** The playhead moved. */
  step(): void {
    if (this.stepDue === Infinity) this.stepDue = Math.max(Date.now() + STEP_GATHER_MS, this.shownAt + STEP_GAP_MS);
    this.schedule();
  }

  /** A track fired: it shows with a step that waits, or on its own. */
  trigger(): void {
    this.stepDue = Math.min(this.stepDue, Math.max(Date.now() + TRIGGER_GATHER_MS, this.shownAt + STEP_GAP_MS));
    this.schedule();
  }

  /** A meter or a fade moved. */
  meters(): void {
    if (this.metersDue === Infinity) this.metersDue = this.shownAt + METER_INTERVAL_MS;
    this.schedule();
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.timerAt = this.stepDue = this.metersDue = Infinity;
  }

  /** When the next showing is due: the meters wait for a step that gathers. */
  private due(): number {
    return this.stepDue !== Infinity ? this.stepDue : this.metersDue;
  }

  private schedule(): void {
    const due = this.due();
    if (due <= Date.now()) {
      this.run();
      return;
    }
    if (due === this.timerAt) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.timerAt = due;
    if (due === Infinity) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.timerAt = Infinity;
      this.run();
    }, due - Date.now());
  }

  private run(): void {
    const now = Date.now();
    if (this.due() > now) {
      this.schedule();
      return;
    }
    // A showing of the step takes the meters along: they cost it no frame of their own.
    const what: Showing[] = this.stepDue <= now ? ["step"] : [];
    if (this.metersDue !== Infinity) what.push("meters");
    this.stepDue = this.metersDue = Infinity;
    this.shownAt = now;
    this.show(what);
    this.schedule();
  }
}
