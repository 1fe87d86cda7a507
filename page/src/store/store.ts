// The one store: fed by the engine's events, read by every view, and the only
// place that sends actions. Edits show at once (optimistic) and are kept,
// replaced by what the engine reports, or taken back when the engine refuses.

import { BridgeTimeoutError, parseJsonReply, replyErrorText, type Bridge } from "../bridge/bridge";
import { Code } from "../bridge/codes";
import { markOnce } from "../marks";
import type { FullState, LightState, ParameterChanged, Track } from "../bridge/events";
import { NUM_PATTERNS, NUM_STEPS, parseSequencerUpdate, parseUndoHistory } from "../bridge/events";
import { isObject, keepEqual, str } from "../bridge/parse";
import { anyLit, showFlashes } from "./flashes";
import { LivePacer, METER_INTERVAL_MS, type Showing } from "./livePacer";
import { initialState, NUM_STEP_PAGES, withStepValue, withTrack, type PageState, type VoiceInfo } from "./state";
import { clampSetting, settingOf, trackSettingNames, trackSettings, type TrackSetting } from "./trackSettings";

type Listener = () => void;
type Change = (s: PageState) => PageState;

/** The parts of the state that move while the song plays, each told only to
    the views that read it: a meter's tick runs no selector of a knob. */
export type LiveTopic = "playhead" | "triggers" | "meters" | "readouts" | "compressor" | "lfo" | "wavetable";
/** The topics whose values the engine sends only while a view shows them. */
const ENGINE_LIVE_TOPICS: readonly LiveTopic[] = ["meters", "compressor", "lfo", "wavetable"];
/** The topics a view of an engine's topic may read under another name: the meters' readouts are the meters. */
const READ_AS: Partial<Record<LiveTopic, LiveTopic>> = { readouts: "meters" };

/** The meters' values for assistive tools ("readouts") follow the meters at
    most this often: each change of them in the track list's rows had the
    web engine repaint the rows' bounds at every showing of the meters. The
    first showing after the interval takes them along, and one more after it
    and a little while brings them to the last level once the meters rest. */
export const READOUT_INTERVAL_MS = 1000;

export { METER_INTERVAL_MS } from "./livePacer";

interface Overlay {
  id: number;
  keys: string[];
  apply: Change;
  /** The engine's event count when the edit was sent. */
  sentAt: number;
}

export interface SendResult {
  ok: boolean;
  reply: unknown;
  /** The failure shown to the user, when not ok. */
  error?: string;
}

export interface SendOptions {
  /** Tells a success reply from a refusal that carries no error prefix. */
  accept?: (reply: unknown) => boolean;
  /** Show failures in the modulation-limit alert instead of a toast. */
  asAlert?: string;
  /** Do not show a failure to the user (the caller shows it). */
  quiet?: boolean;
}

const TOAST_MS = 4500;
const STATE_RETRY_MS = 2000;
const MODULATION_LIMIT = "Modulation Limit Reached";

const key = {
  step: (t: number, s: number) => `step:${t}:${s}`,
  param: (t: number, id: string) => `param:${t}:${id}`,
  mixer: (t: number, field: string) => `mixer:${t}:${field}`,
  name: (t: number) => `name:${t}`,
  voice: (t: number) => `voice:${t}`,
  setting: (t: number, name: string) => `setting:${t}:${name}`,
  lock: (t: number) => `lock:${t}`,
  tempo: "tempo",
  playing: "playing",
  recording: "recording",
  pattern: "pattern",
  master: "master",
  order: "order",
};

export class Store {
  private confirmed: PageState = initialState();
  private view: PageState = this.confirmed;
  private overlays: Overlay[] = [];
  private readonly listeners = new Set<Listener>();
  private readonly liveListeners = new Map<LiveTopic, Set<Listener>>();
  private readonly liveSubscribers = new Map<LiveTopic, (listener: Listener) => () => void>();
  private readonly unsubscribers: (() => void)[] = [];
  /** Counts the engine's model events; an edit whose keys the engine wrote after it was sent is not folded. */
  private eventCount = 0;
  private lastFull = 0;
  private lastReplyAt = 0;
  private gestureDepth = 0;
  private disposed = false;
  private readonly keyWrites = new Map<string, number>();
  private nextId = 1;
  private readonly toastTimers = new Map<number, ReturnType<typeof setTimeout>>();
  // The playhead, the tracks fired and the meters the engine sent, held for
  // the next showing: they move together, in as few of the web engine's
  // frames as they need.
  private readonly pacer = new LivePacer((what) => this.showLive(what));
  private heldPlayhead: PageState["playhead"] | null = null;
  private readonly fired = new Set<number>();
  private heldMeters: PageState["live"]["rms"] | null = null;
  private readoutAt = -Infinity;
  private readoutTimer: ReturnType<typeof setTimeout> | null = null;
  /** The engine's live values shown, as last told to the engine; null before the first telling. */
  private liveShownTold: string | null = null;
  private liveShownPending = false;
  private started = false;

  constructor(readonly bridge: Bridge) {}

  // -- reading -------------------------------------------------------------

  getState = (): PageState => this.view;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The subscribe function of a live topic's views: told of that topic's
      changes and of every other change but the other topics'. One function
      per topic, so a view keeps its subscription across renders. */
  subscribeLive(topic: LiveTopic): (listener: Listener) => () => void {
    let subscribe = this.liveSubscribers.get(topic);
    if (subscribe === undefined) {
      const set = new Set<Listener>();
      this.liveListeners.set(topic, set);
      subscribe = (listener: Listener) => {
        set.add(listener);
        if (set.size === 1) this.tellLiveShown();
        return () => {
          if (set.delete(listener) && set.size === 0) this.tellLiveShown();
        };
      };
      this.liveSubscribers.set(topic, subscribe);
    }
    return subscribe;
  }

  /** Tells the engine which of its live values a view shows, once the
      views of this turn have come and gone: it sends only those. */
  private tellLiveShown(): void {
    if (this.liveShownPending) return;
    this.liveShownPending = true;
    queueMicrotask(() => {
      this.liveShownPending = false;
      if (!this.started || this.disposed) return;
      const shown = (t: LiveTopic) => (this.liveListeners.get(t)?.size ?? 0) > 0;
      const topics = ENGINE_LIVE_TOPICS.filter((t) => shown(t) || Object.entries(READ_AS).some(([as, of]) => of === t && shown(as as LiveTopic)));
      const told = topics.join(" ");
      // Until the page says, the engine sends every value.
      if (told === this.liveShownTold || (this.liveShownTold === null && topics.length === 0)) return;
      this.liveShownTold = told;
      void this.send(Code.SET_LIVE_VALUES_SHOWN, { topics }, { quiet: true });
    });
  }

  // -- life cycle ----------------------------------------------------------

  /** Subscribes to the engine's events, then asks for the whole state and the voice catalogue. */
  async start(): Promise<void> {
    const b = this.bridge;
    this.started = true;
    this.tellLiveShown();
    this.unsubscribers.push(
      b.on("sequencerUpdate", (u) => (u.kind === "full" ? this.applyFull(u) : this.applyLight(u))),
      b.on("currentStepChanged", (p) => {
        const shown = this.heldPlayhead ?? this.confirmed.playhead;
        const next = keepEqual(shown, p);
        if (next === shown) return;
        this.heldPlayhead = next;
        this.pacer.step();
      }),
      b.on("parameterChanged", (e) => this.applyParameter(e)),
      b.on("trackParameterChanged", (e) => this.applyParameter(e)),
      b.on("trackTriggered", (e) => {
        if (!Number.isInteger(e.trackIndex) || e.trackIndex < 0 || e.trackIndex > 64) return;
        this.fired.add(e.trackIndex);
        this.pacer.trigger();
      }),
      b.on("trackMetadataUpdate", (m) =>
        this.authoritative(trackSettingNames.map((n) => key.setting(m.trackIndex, n)), (s) =>
          withTrack(s, m.trackIndex, (t) => ({
            ...t,
            length: m.length,
            clockDivider: m.clockDivider,
            swing: m.swing,
            humanize: m.humanize,
            chokeGroup: m.chokeGroup,
            playbackMode: m.playbackMode,
            midiOutIdentifier: m.midiOutIdentifier,
            midiOutName: m.midiOutName,
            midiOutConnected: m.midiOutConnected,
          })),
        ),
      ),
      b.on("stepParameterChanged", (e) =>
        this.authoritative([key.param(e.trackIndex, e.paramId)], (s) =>
          withTrack(s, e.trackIndex, (t) => ({
            ...t,
            parameters: t.parameters.map((p) => {
              if (p.id !== e.paramId || e.stepIndex < 0 || e.stepIndex >= NUM_STEPS) return p;
              const automation = p.automation.slice();
              const automationValues = p.automationValues.slice();
              automation[e.stepIndex] = e.hasAutomation;
              automationValues[e.stepIndex] = e.hasAutomation ? e.value : null;
              return { ...p, automation, automationValues };
            }),
          })),
        ),
      ),
      b.on("macroChanged", (e) =>
        this.authoritative([], (s) => {
          if (e.macroIndex < 0 || e.macroIndex >= s.macros.values.length) return s;
          const m = { ...s.macros };
          if (e.changeType === "value" && e.value !== undefined) (m.values = m.values.slice())[e.macroIndex] = e.value;
          if (e.changeType === "name" && e.name !== undefined) (m.names = m.names.slice())[e.macroIndex] = e.name;
          if (e.changeType === "color" && e.color !== undefined) (m.colors = m.colors.slice())[e.macroIndex] = e.color;
          return { ...s, macros: m };
        }),
      ),
      b.on("lfoChanged", (e) =>
        this.authoritative([], (s) => {
          const lfo = s.lfos[e.lfoIndex];
          if (!lfo) return s;
          const settings = { ...lfo.settings };
          for (const field of ["waveform", "syncMode", "freeRate", "division", "phase", "color"] as const) {
            if (e.changeType === field && e[field] !== undefined) (settings as Record<string, unknown>)[field] = e[field];
          }
          const lfos = s.lfos.slice();
          lfos[e.lfoIndex] = { ...lfo, settings };
          return { ...s, lfos };
        }),
      ),
      b.on("sampleLoadingFailed", (e) => this.toast(`Sample not loaded: ${e.error || "unknown error"}`)),
      b.on("stateReadFailed", (e) => this.toast(e.error || "The saved state could not be read")),
      b.on("rmsMeterUpdate", (e) => {
        this.heldMeters = e.levels;
        this.pacer.meters();
      }),
      b.on("compressorMeterUpdate", (e) => this.setLive("compressor", { compressor: e.levels })),
      b.on("wtPositionUpdate", (e) => this.setLive("wavetable", { wavetable: e.positions })),
      b.on("lfoPositionUpdate", (e) => this.setLive("lfo", { lfo: e })),
      b.on("undoHistoryChanged", (history) => this.setLocal((s) => ({ ...s, history }))),
    );
    await Promise.all([this.loadState(), this.loadCatalogue(), this.loadHistory()]);
  }

  /** What undo and redo would do when the page starts; the engine tells every change after. */
  private async loadHistory(): Promise<void> {
    const r = await this.send(Code.GET_UNDO_HISTORY, undefined, { quiet: true });
    const history = r.ok ? parseUndoHistory(parseJsonReply(r.reply)) : null;
    if (history) this.setLocal((s) => ({ ...s, history }));
  }

  /** Asks for the whole state until it arrives: a page that loads while the
      editor is hidden gets no answer, and tries again. Only the first failure is shown. */
  private async loadState(): Promise<void> {
    for (let attempt = 0; !this.disposed && !this.confirmed.ready; attempt++) {
      if (await this.refresh(attempt > 0)) return;
      if (this.confirmed.ready) return;
      await new Promise((r) => setTimeout(r, STATE_RETRY_MS));
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const u of this.unsubscribers.splice(0)) u();
    for (const t of this.toastTimers.values()) clearTimeout(t);
    this.toastTimers.clear();
    this.pacer.dispose();
    if (this.readoutTimer !== null) clearTimeout(this.readoutTimer);
    this.readoutTimer = null;
  }

  /** Asks the engine for the whole state; true when it arrived. */
  async refresh(quiet = false): Promise<boolean> {
    markOnce("quaro:state-asked");
    const r = await this.send(Code.GET_SEQUENCER_STATE, undefined, { quiet });
    markOnce("quaro:state-received");
    if (!r.ok) return false;
    const parsed = parseJsonReply(r.reply);
    // The reply is the full object itself; the bridge's parser tells it apart.
    const full = isObject(parsed) && "tracks" in parsed ? parseFull(parsed) : null;
    if (full) {
      this.applyFull(full);
      markOnce("quaro:state-applied");
    } else if (!quiet) this.toast("The engine's state could not be read");
    return full !== null;
  }

  /** Asks for the voice catalogue until an answer comes: an engine busy past
      the time limit would otherwise leave no voice to add for the whole session.
      A refusal is an answer and is not asked again. */
  private async loadCatalogue(): Promise<void> {
    for (let attempt = 0; !this.disposed; attempt++) {
      const r = await this.send(Code.GET_PARAMETER_CONFIGURATION_JSON, undefined, { quiet: attempt > 0 });
      if (r.ok) {
        const catalogue = parseCatalogue(parseJsonReply(r.reply));
        this.setLocal((s) => ({ ...s, catalogue, catalogueLoaded: true }));
        return;
      }
      if (r.reply !== undefined) return;
      await new Promise((resolve) => setTimeout(resolve, STATE_RETRY_MS));
    }
  }

  // -- sending -------------------------------------------------------------

  /** Sends one action; every failure reaches the user unless `quiet`. */
  async send(code: number, payload?: unknown, options: SendOptions = {}): Promise<SendResult> {
    return (await this.exchange(code, payload, options)).result;
  }

  /** An optimistic edit: shows `apply` now, sends the action, then keeps it,
      yields to what the engine reported while handling it, or takes it back. */
  async edit(keys: string[], apply: Change, code: number, payload?: unknown, options: SendOptions = {}): Promise<SendResult> {
    const overlay: Overlay = { id: this.nextId++, keys, apply, sentAt: this.eventCount };
    this.overlays.push(overlay);
    this.recompute();
    const { result, windowStart } = await this.exchange(code, payload, options);
    this.overlays = this.overlays.filter((o) => o !== overlay);
    if (result.ok && !this.engineWroteSince(keys, Math.max(overlay.sentAt, windowStart))) this.confirmed = apply(this.confirmed);
    this.recompute();
    return result;
  }

  /** One call. The engine handles calls in order and sends a call's events
      before its reply, so the events that arrive between the previous reply
      and this one are this call's: `windowStart` is where they begin. */
  private async exchange(code: number, payload: unknown, options: SendOptions): Promise<{ result: SendResult; windowStart: number }> {
    let reply: unknown;
    const askedOf = trackOfPayload(payload);
    const trackAsked = askedOf === null ? undefined : this.confirmed.tracks[askedOf]?.trackId;
    try {
      reply = await this.bridge.call(code, payload);
    } catch (e) {
      const error = e instanceof BridgeTimeoutError ? e.message : `The engine did not answer: ${String(e)}`;
      if (!options.quiet) this.toast(error);
      return { result: { ok: false, reply: undefined, error }, windowStart: this.eventCount };
    }
    const windowStart = this.lastReplyAt;
    this.lastReplyAt = this.eventCount;
    let error = replyErrorText(reply);
    if (error === null && options.accept && !options.accept(reply)) error = typeof reply === "string" ? reply : "Refused";
    if (error === null) return { result: { ok: true, reply }, windowStart };
    // A request about a track that another song replaced while it was on its
    // way: the page made it stale itself, and its refusal tells the user nothing.
    const stale = askedOf !== null && trackAsked !== undefined && this.confirmed.tracks[askedOf]?.trackId !== trackAsked;
    if (!options.quiet && !stale) {
      if (options.asAlert) this.showAlert(options.asAlert, error);
      else this.toast(error);
    }
    return { result: { ok: false, reply, error }, windowStart };
  }

  private engineWroteSince(keys: string[], since: number): boolean {
    if (this.lastFull > since) return true;
    return keys.some((k) => (this.keyWrites.get(k) ?? 0) > since);
  }

  // -- engine events -------------------------------------------------------

  /** Applies a change the engine reported through an event that a store slice listens to. */
  applyEngineChange(keys: string[], change: Change): void {
    this.authoritative(keys, change);
  }

  private authoritative(keys: string[], change: Change): void {
    this.eventCount++;
    for (const k of keys) this.keyWrites.set(k, this.eventCount);
    this.confirmed = change(this.confirmed);
    this.recompute();
  }

  private applyFull(u: FullState): void {
    this.eventCount++;
    this.lastFull = this.eventCount;
    const { kind: _kind, tracks, tempo, hostName, masterVolume, macros, lfos, patterns, ...transport } = u;
    const s = this.confirmed;
    const selectedTrack = clampSelection(s.selectedTrack, tracks);
    this.confirmed = {
      ...s,
      ready: true,
      tracks,
      transport: { ...transport, tempo, hostName },
      masterVolume,
      macros,
      lfos,
      patterns,
      selectedTrack,
      cursor: { track: clampSelection(s.cursor.track, tracks), step: s.cursor.step },
      // Picked steps stay with their track, and go when it does.
      stepSelection: s.stepSelection !== null && tracks[s.stepSelection.track]?.trackId === s.tracks[s.stepSelection.track]?.trackId ? s.stepSelection : null,
    };
    this.recompute();
  }

  private applyLight(u: LightState): void {
    const { kind: _kind, mixers, tempo, ...transport } = u;
    const keys = [key.playing, key.recording, key.pattern];
    if (tempo !== null) keys.push(key.tempo);
    mixers.forEach((_, t) => keys.push(key.mixer(t, "volume"), key.mixer(t, "mute"), key.mixer(t, "solo")));
    this.authoritative(keys, (s) => ({
      ...s,
      transport: { ...s.transport, ...transport, ...(tempo !== null ? { tempo } : {}) },
      tracks: s.tracks.map((t, i) => {
        const m = mixers[i];
        return m ? { ...t, mixer: { ...t.mixer, volume: m.volume, mute: m.mute, solo: m.solo } } : t;
      }),
    }));
  }

  private applyParameter(e: ParameterChanged): void {
    if (e.trackIndex === -1 && e.paramId === "masterVolume") {
      this.authoritative([key.master, key.mixer(0, "volume")], (s) => withMasterVolume(s, e.value));
      return;
    }
    const keys = [key.param(e.trackIndex, e.paramId)];
    if (e.paramId === "mixer_pan") keys.push(key.mixer(e.trackIndex, "pan"));
    this.authoritative(keys, (s) =>
      withTrack(s, e.trackIndex, (t) => ({
        ...t,
        mixer: e.paramId === "mixer_pan" ? { ...t.mixer, pan: e.value } : t.mixer,
        parameters: t.parameters.map((p) => (p.id === e.paramId ? { ...p, value: e.value, modulatedValue: e.modulatedValue } : p)),
      })),
    );
  }

  // -- local state ---------------------------------------------------------

  /** Page-only state (selection, toasts, live values): no engine involved. */
  private setLocal(change: Change): void {
    this.confirmed = change(this.confirmed);
    this.recompute();
  }

  private setLive(topic: LiveTopic, part: Partial<PageState["live"]>): void {
    const live = keepEqual(this.confirmed.live, { ...this.confirmed.live, ...part });
    if (live === this.confirmed.live) return;
    this.confirmed = { ...this.confirmed, live };
    this.recompute([topic]);
  }

  /** Shows what the pacer says is due of the held live values: the
      playhead and the flashes of the tracks fired with a step, the meters,
      and the next step of every fade. */
  private showLive(what: readonly Showing[]): void {
    const before = this.confirmed;
    let s = before;
    const topics: LiveTopic[] = [];
    if (what.includes("step") && this.heldPlayhead !== null) {
      s = { ...s, playhead: this.heldPlayhead };
      this.heldPlayhead = null;
      topics.push("playhead");
    }
    if (what.includes("meters") && this.heldMeters !== null) {
      const live = keepEqual(s.live, { ...s.live, rms: this.heldMeters });
      this.heldMeters = null;
      if (live !== s.live) {
        s = { ...s, live };
        topics.push("meters");
      }
    }
    const flashes = showFlashes(s.flashes, what.includes("step") ? this.fired : new Set(), Date.now());
    if (what.includes("step")) this.fired.clear();
    if (flashes !== s.flashes) {
      s = { ...s, flashes };
      topics.push("triggers");
    }
    if (s === before) return;
    if (topics.includes("meters")) this.readOut(topics);
    this.confirmed = s;
    this.recompute(topics);
    // A fade goes on at the next showing, made for it if nothing else makes one.
    if (anyLit(flashes)) this.pacer.meters();
  }

  /** The meters' readouts go with this showing when their interval has
      passed; else a timer brings them later, unless a showing does first. */
  private readOut(topics: LiveTopic[]): void {
    const now = Date.now();
    if (now - this.readoutAt >= READOUT_INTERVAL_MS) {
      this.readoutAt = now;
      if (this.readoutTimer !== null) clearTimeout(this.readoutTimer);
      this.readoutTimer = null;
      topics.push("readouts");
      return;
    }
    if (this.readoutTimer !== null) return;
    this.readoutTimer = setTimeout(
      () => {
        this.readoutTimer = null;
        this.readoutAt = Date.now();
        for (const l of [...(this.liveListeners.get("readouts") ?? [])]) l();
      },
      this.readoutAt + READOUT_INTERVAL_MS + 2 * METER_INTERVAL_MS - now,
    );
  }

  /** Tells the views of the change: those of the live topics for a change
      of them alone, else every view. */
  private recompute(topics?: readonly LiveTopic[]): void {
    let v = this.confirmed;
    for (const o of this.overlays) v = o.apply(v);
    if (v === this.view) return;
    this.view = v;
    if (topics !== undefined) {
      for (const topic of topics) for (const l of [...(this.liveListeners.get(topic) ?? [])]) l();
      return;
    }
    for (const l of [...this.listeners]) l();
    for (const set of [...this.liveListeners.values()]) for (const l of [...set]) l();
  }

  toast(message: string, kind: "error" | "info" = "error"): number {
    const id = this.nextId++;
    this.setLocal((s) => ({ ...s, toasts: [...s.toasts.slice(-3), { id, kind, message }] }));
    this.toastTimers.set(
      id,
      setTimeout(() => this.dismissToast(id), TOAST_MS),
    );
    return id;
  }

  dismissToast(id: number): void {
    const t = this.toastTimers.get(id);
    if (t !== undefined) clearTimeout(t);
    this.toastTimers.delete(id);
    this.setLocal((s) => ({ ...s, toasts: s.toasts.filter((x) => x.id !== id) }));
  }

  showAlert(title: string, message: string): void {
    this.setLocal((s) => ({ ...s, alert: { title, message } }));
  }

  dismissAlert(): void {
    this.setLocal((s) => ({ ...s, alert: null }));
  }

  /** The first state has been painted: the lower panels may mount. */
  showPanels(): void {
    if (!this.view.panelsShown) this.setLocal((s) => ({ ...s, panelsShown: true }));
  }

  /** A track as the undo history names it. */
  trackLabel(index: number): string {
    const t = this.view.tracks[index];
    if (t?.isMaster) return t.name || "Master";
    return t?.name || `Track ${index}`;
  }

  // -- selection -----------------------------------------------------------

  selectTrack(index: number): void {
    const s = this.view;
    if (index < 0 || index >= s.tracks.length || index === s.selectedTrack) return;
    this.setLocal((st) => ({
      ...st,
      selectedTrack: index,
      cursor: { ...st.cursor, track: index },
      stepSelection: st.stepSelection?.track === index ? st.stepSelection : null,
    }));
    void this.send(Code.SET_SELECTED_TRACK_INDEX, { trackIndex: index });
  }

  setStepPage(page: number): void {
    const p = Math.max(0, Math.min(NUM_STEP_PAGES - 1, Math.trunc(page)));
    this.setLocal((s) => ({ ...s, stepPage: p }));
  }

  setFollowPlayhead(follow: boolean): void {
    this.setLocal((s) => ({ ...s, followPlayhead: follow }));
  }

  setStepsShown(steps: number): void {
    if (this.getState().stepsShown !== steps) this.setLocal((s) => ({ ...s, stepsShown: steps }));
  }

  /** Moves the grid cursor, following it with the step page. */
  setCursor(track: number, step: number): void {
    this.setLocal((s) => {
      const t = Math.max(0, Math.min(s.tracks.length - 1, track));
      const st = Math.max(0, Math.min(NUM_STEPS - 1, step));
      return { ...s, cursor: { track: t, step: st }, stepPage: Math.floor(st / 16) };
    });
  }

  // -- picked steps --------------------------------------------------------

  /** Picks a step for its own values, or lets it go when it is picked; a
      step of another track starts a new selection. The track is selected. */
  toggleStepPicked(track: number, step: number): void {
    if (!this.canPick(track, step)) return;
    this.selectTrack(track);
    this.setLocal((s) => {
      const current = s.stepSelection?.track === track ? s.stepSelection.steps : [];
      const steps = current.includes(step) ? current.filter((x) => x !== step) : [...current, step].sort((a, b) => a - b);
      return { ...s, stepSelection: steps.length === 0 ? null : { track, steps } };
    });
  }

  /** Adds steps of the selection's track (a drag over them). */
  pickSteps(track: number, steps: number[]): void {
    const wanted = steps.filter((step) => this.canPick(track, step));
    if (wanted.length === 0) return;
    this.selectTrack(track);
    this.setLocal((s) => {
      const current = s.stepSelection?.track === track ? s.stepSelection.steps : [];
      const all = [...new Set([...current, ...wanted])].sort((a, b) => a - b);
      return { ...s, stepSelection: { track, steps: all } };
    });
  }

  /** Lets the picked steps go and ends the picking mode. */
  clearStepSelection(): void {
    if (this.view.stepSelection !== null || this.view.pickingSteps) this.setLocal((s) => ({ ...s, stepSelection: null, pickingSteps: false }));
  }

  setPickingSteps(on: boolean): void {
    if (this.view.pickingSteps !== on) this.setLocal((s) => ({ ...s, pickingSteps: on }));
  }

  private canPick(track: number, step: number): boolean {
    const t = this.view.tracks[track];
    return t !== undefined && !t.isMaster && step >= 0 && step < NUM_STEPS;
  }

  // -- transport -----------------------------------------------------------

  play(): Promise<SendResult> {
    return this.edit([key.playing], (s) => ({ ...s, transport: { ...s.transport, isPlaying: true } }), Code.PLAY, undefined, {
      accept: (r) => r === "Transport started",
    });
  }

  stop(): Promise<SendResult> {
    return this.edit([key.playing], (s) => ({ ...s, transport: { ...s.transport, isPlaying: false } }), Code.STOP, undefined, {
      accept: (r) => r === "Transport stopped",
    });
  }

  togglePlay(): Promise<SendResult> {
    return this.view.transport.isPlaying ? this.stop() : this.play();
  }

  setTempo(bpm: number): Promise<SendResult> {
    // The host's tempo plays whatever the song holds: nothing to set.
    if (this.view.transport.isTempoFromHost) return Promise.resolve({ ok: false, reply: undefined });
    const tempo = Math.round(Math.max(20, Math.min(200, bpm)) * 10) / 10;
    return this.withUndo("Tempo", () => this.edit([key.tempo], (s) => ({ ...s, transport: { ...s.transport, tempo } }), Code.SET_TEMPO, { tempo }));
  }

  async setMasterVolume(volume: number): Promise<SendResult> {
    const v = Math.max(0, Math.min(1, volume));
    const old = this.view.tracks[0]?.isMaster ? this.view.tracks[0].mixer.volume : this.view.masterVolume;
    const r = await this.edit([key.master, key.mixer(0, "volume")], (s) => withMasterVolume(s, v), Code.SET_MASTER_VOLUME, { volume: v });
    if (r.ok && old !== v) this.recordUndo({ type: "master_volume", description: "Master Volume", oldValue: old, newValue: v });
    return r;
  }

  // -- patterns, undo ------------------------------------------------------

  selectPattern(index: number): Promise<SendResult> {
    const i = Math.max(0, Math.min(NUM_PATTERNS - 1, index));
    return this.edit([key.pattern], (s) => ({ ...s, transport: { ...s.transport, currentPatternIndex: i } }), Code.SET_CURRENT_PATTERN, {
      patternIndex: i,
    });
  }

  /** The engine records the copy as one undo step itself. */
  async copyPattern(sourceIndex: number, destIndex: number): Promise<SendResult> {
    const r = await this.send(Code.COPY_PATTERN, { sourceIndex, destIndex });
    if (r.ok) this.toast(`Pattern ${sourceIndex + 1} copied to ${destIndex + 1}`, "info");
    return r;
  }

  async undo(): Promise<SendResult> {
    const r = await this.send(Code.UNDO);
    if (r.ok && r.reply === "Nothing to undo") this.toast("Nothing to undo", "info");
    return r;
  }

  async redo(): Promise<SendResult> {
    const r = await this.send(Code.REDO);
    if (r.ok && r.reply === "Nothing to redo") this.toast("Nothing to redo", "info");
    return r;
  }

  /** Opens one undo step that covers every change until the matching
      endGesture (a knob drag, a fader move). Nested gestures make one step. */
  beginGesture(name: string): void {
    this.gestureDepth++;
    void this.send(Code.BEGIN_PARAMETER_CHANGE, { name });
  }

  endGesture(): void {
    if (this.gestureDepth === 0) return;
    this.gestureDepth--;
    void this.send(Code.COMMIT_PARAMETER_CHANGE);
  }

  /** Runs an edit as its own undo step, unless a gesture already holds one. */
  private async withUndo(name: string, run: () => Promise<SendResult>): Promise<SendResult> {
    if (this.gestureDepth > 0) return run();
    this.beginGesture(name);
    try {
      return await run();
    } finally {
      this.endGesture();
    }
  }

  /** Records a change the engine has made as one small undo step; inside a
      gesture the gesture's step covers it. */
  private recordUndo(change: Record<string, unknown>): void {
    if (this.gestureDepth > 0) return;
    void this.send(Code.RECORD_MINIMAL_UNDO, change);
  }

  // -- steps and parameters ------------------------------------------------

  async setStep(track: number, step: number, on: boolean): Promise<SendResult> {
    const t = this.view.tracks[track];
    // The engine keeps the steps of a locked track and of the master.
    if (!t || t.locked || t.isMaster || step < 0 || step >= NUM_STEPS) return { ok: false, reply: undefined };
    const old = t.steps[step];
    const r = await this.edit([key.step(track, step)], stepsChange(track, [[step, on]]), Code.SET_STEP, { trackIndex: track, stepIndex: step, value: on });
    if (r.ok && old !== on) {
      this.recordUndo({
        type: "step_toggle",
        description: `Step ${step + 1} on ${this.trackLabel(track)}`,
        trackIndex: track,
        stepIndex: step,
        patternIndex: this.view.transport.currentPatternIndex,
        oldValue: old,
        newValue: on,
      });
    }
    return r;
  }

  /** Several steps of one track in one call and one undo step (painting).
      With `joinUndo` the call joins the undo step the previous one opened,
      so a stroke over several tracks is undone at once. */
  setSteps(track: number, changes: { stepIndex: number; value: boolean }[], options: { joinUndo?: boolean; description?: string } = {}): Promise<SendResult> {
    const t = this.view.tracks[track];
    const valid = changes.filter((c) => c.stepIndex >= 0 && c.stepIndex < NUM_STEPS);
    if (!t || t.locked || t.isMaster || valid.length === 0) return Promise.resolve({ ok: false, reply: undefined });
    return this.edit(
      valid.map((c) => key.step(track, c.stepIndex)),
      stepsChange(track, valid.map((c) => [c.stepIndex, c.value])),
      Code.APPLY_BATCH_STEP_CHANGES,
      {
        trackIndex: track,
        stepToggles: valid,
        // A single click names its step; a stroke keeps its own name, as it may reach other tracks.
        undoDescription:
          valid.length === 1 && options.joinUndo !== true && (options.description ?? "Toggle Step") === "Toggle Step"
            ? `Step ${valid[0].stepIndex + 1} on ${this.trackLabel(track)}`
            : (options.description ?? "Paint Steps"),
        ...(options.joinUndo === true ? { beginUndoTransaction: false } : {}),
      },
    );
  }

  async setTrackParameter(track: number, paramId: string, value: number): Promise<SendResult> {
    const keys = [key.param(track, paramId)];
    if (paramId === "mixer_pan") keys.push(key.mixer(track, "pan"));
    const t = this.view.tracks[track];
    const old = paramId === "mixer_pan" ? t?.mixer.pan : t?.parameters.find((p) => p.id === paramId)?.value;
    const r = await this.edit(
      keys,
      (s) =>
        withTrack(s, track, (tr) => ({
          ...tr,
          mixer: paramId === "mixer_pan" ? { ...tr.mixer, pan: value } : tr.mixer,
          parameters: tr.parameters.map((p) => (p.id === paramId ? { ...p, value, modulatedValue: value } : p)),
        })),
      Code.SET_TRACK_PARAMETER,
      { trackIndex: track, paramId, value },
    );
    if (r.ok && old !== undefined && old !== value) {
      const name = paramId === "mixer_pan" ? "Pan" : undoParameterName(t?.parameters ?? [], paramId);
      this.recordUndo({ type: "parameter_change", description: `${name} on ${this.trackLabel(track)}`, trackIndex: track, paramId, oldValue: old, newValue: value });
    }
    return r;
  }

  /** Sets (or, with null, clears) a step's value of a parameter; the engine records the undo step. */
  setStepParameter(track: number, step: number, paramId: string, value: number | null): Promise<SendResult> {
    return this.setStepValues(track, [step], [{ paramId, value }]);
  }

  /** Gives several steps the same values of parameters (null clears one) in
      one call. The engine records it as one undo step; with `joinUndo` it
      joins the step the previous call opened, so a knob drag is one step. */
  setStepValues(track: number, steps: readonly number[], values: readonly { paramId: string; value: number | null }[], options: { joinUndo?: boolean; description?: string } = {}): Promise<SendResult> {
    const valid = steps.filter((s) => s >= 0 && s < NUM_STEPS);
    if (valid.length === 0 || values.length === 0) return Promise.resolve({ ok: false, reply: undefined });
    return this.edit(
      values.map((v) => key.param(track, v.paramId)),
      (s) => values.reduce((st, { paramId, value }) => valid.reduce((acc, step) => withStepValue(acc, track, step, paramId, value), st), s),
      Code.APPLY_BATCH_STEP_CHANGES,
      {
        trackIndex: track,
        stepParameters: values.map(({ paramId, value }) => ({ paramId, changes: valid.map((stepIndex) => ({ stepIndex, value })) })),
        undoDescription: options.description ?? "Step Value",
        ...(options.joinUndo === true ? { beginUndoTransaction: false } : {}),
      },
    );
  }

  // -- track settings ------------------------------------------------------

  /** Sets one playback setting of a drum track; the engine answers with the
      value it keeps ("trackMetadataUpdate"). Inside a gesture the gesture's
      undo step covers it. */
  async setTrackSetting(track: number, setting: TrackSetting, value: number): Promise<SendResult> {
    const t = this.view.tracks[track];
    if (!t || t.isMaster) return { ok: false, reply: undefined };
    const info = trackSettings[setting];
    const v = clampSetting(setting, value);
    const old = settingOf(t, setting);
    const run = () =>
      this.edit([key.setting(track, setting)], (s) => withTrack(s, track, (tr) => ({ ...tr, [setting]: v })), info.code, {
        trackIndex: track,
        [info.payloadKey]: v,
      });
    if (info.undoProperty === null) return old === v ? run() : this.withUndo(`${info.name} on ${this.trackLabel(track)}`, run);
    const r = await run();
    if (r.ok && old !== v) {
      this.recordUndo({ type: "track_metadata", description: `${info.name} on ${this.trackLabel(track)}`, trackIndex: track, property: info.undoProperty, oldValue: old, newValue: v });
    }
    return r;
  }

  /** Gives every drum track the same length, as one undo step. */
  setAllLengths(length: number): Promise<SendResult> {
    const v = clampSetting("length", length);
    return this.withUndo("Pattern Length", async () => {
      let last: SendResult = { ok: true, reply: undefined };
      for (const [i, t] of this.view.tracks.entries()) {
        if (t.isMaster || t.length === v) continue;
        last = await this.setTrackSetting(i, "length", v);
        if (!last.ok) return last;
      }
      return last;
    });
  }

  /** Moves a track's playhead to a step (the engine keeps it inside the track's length). */
  setTrackPosition(track: number, step: number): Promise<SendResult> {
    const t = this.view.tracks[track];
    if (!t || t.isMaster) return Promise.resolve({ ok: false, reply: undefined });
    const position = Math.max(0, Math.min(t.length - 1, Math.trunc(step)));
    this.setLocal((s) => {
      const positions = s.playhead.trackStepPositions.slice();
      while (positions.length <= track) positions.push(-1);
      positions[track] = position;
      return { ...s, playhead: { ...s.playhead, trackStepPositions: positions } };
    });
    return this.send(Code.SET_TRACK_STEP_POSITION, { trackIndex: track, stepPosition: position });
  }

  // -- song actions --------------------------------------------------------
  // Clearing and resetting are one undo step each of the whole state.

  /** Locks a track against edits (its steps, values and sound), or unlocks it. */
  toggleTrackLock(track: number): Promise<SendResult> {
    if (this.view.tracks[track] === undefined) return Promise.resolve({ ok: false, reply: undefined });
    return this.withUndo(`${this.view.tracks[track].locked ? "Unlock" : "Lock"} ${this.trackLabel(track)}`, () =>
      this.edit([key.lock(track)], (s) => withTrack(s, track, (t) => ({ ...t, locked: !t.locked })), Code.TOGGLE_TRACK_LOCK, { trackIndex: track }),
    );
  }

  /** Plays a track once, as a pad does. */
  auditionTrack(track: number): Promise<SendResult> {
    return this.send(Code.TRIGGER_TRACK, { trackIndex: track, velocity: 100 });
  }

  /** Plays a track once with one step's own values. */
  previewStep(track: number, step: number): Promise<SendResult> {
    return this.send(Code.PREVIEW_STEP, { trackIndex: track, stepIndex: step, velocity: 100 });
  }

  /** Turns the current pattern's steps and step values off, on every track that is not locked. */
  clearPattern(): Promise<SendResult> {
    const patternIndex = this.view.transport.currentPatternIndex;
    return this.withUndo("Clear Pattern", () => this.send(Code.CLEAR_PATTERN_DATA, { patternIndex }));
  }

  /** Turns every step of the unlocked tracks off; the engine records the undo step. */
  clearAllTriggers(): Promise<SendResult> {
    return this.send(Code.CLEAR_ALL_TRIGGERS);
  }

  /** Steps, step values, every track's sound and the macros back to their start. */
  clearAll(): Promise<SendResult> {
    return this.withUndo("Clear All", () => this.send(Code.CLEAR_ALL));
  }

  /** The master track's effects back to their defaults; the engine reports only
      a light state, so the page asks for the whole one after. */
  async resetMaster(): Promise<SendResult> {
    const r = await this.withUndo("Reset Master", () => this.send(Code.RESET_MASTER_TRACK_TO_DEFAULTS));
    if (r.ok) await this.refresh(true);
    return r;
  }

  /** Removes one step's own value of a parameter; the engine clears it on its next turn, as one undo step. */
  clearStepValue(track: number, step: number, paramId: string): Promise<SendResult> {
    return this.edit([key.param(track, paramId)], (s) => withStepValue(s, track, step, paramId, null), Code.CLEAR_STEP_PARAMETER, {
      trackIndex: track,
      stepIndex: step,
      paramId,
    });
  }

  /** Arms recording: while playing, a knob moved writes its value into the playing step. */
  setRecording(on: boolean): Promise<SendResult> {
    return this.edit([key.recording], (s) => ({ ...s, transport: { ...s.transport, isRecording: on } }), Code.SET_RECORDING, { recording: on });
  }

  // -- mixer ---------------------------------------------------------------

  async setVolume(track: number, volume: number): Promise<SendResult> {
    if (track === 0) return this.setMasterVolume(volume);
    const v = Math.max(0, Math.min(2, volume));
    const old = this.view.tracks[track]?.mixer.volume;
    const r = await this.edit([key.mixer(track, "volume")], mixerChange(track, { volume: v }), Code.SET_TRACK_VOLUME, { trackIndex: track, volume: v });
    if (r.ok && old !== undefined && old !== v) this.recordUndo(mixerUndo(track, this.trackLabel(track), "volume", old, v));
    return r;
  }

  setPan(track: number, pan: number): Promise<SendResult> {
    return this.setTrackParameter(track, "mixer_pan", Math.max(-1, Math.min(1, pan)));
  }

  async setMute(track: number, muted: boolean): Promise<SendResult> {
    const old = this.view.tracks[track]?.mixer.mute;
    const r = await this.edit([key.mixer(track, "mute")], mixerChange(track, { mute: muted }), Code.SET_TRACK_MUTE, { trackIndex: track, muted });
    if (r.ok && old !== undefined && old !== muted) this.recordUndo(mixerUndo(track, this.trackLabel(track), "mute", old, muted));
    return r;
  }

  async setSolo(track: number, soloed: boolean, exclusive = false): Promise<SendResult> {
    const old = this.view.tracks[track]?.mixer.solo;
    const r = await this.edit([key.mixer(track, "solo")], mixerChange(track, { solo: soloed }), Code.SET_TRACK_SOLO, {
      trackIndex: track,
      soloed,
      exclusive,
    });
    if (r.ok && old !== undefined && old !== soloed) this.recordUndo({ ...mixerUndo(track, this.trackLabel(track), "solo", old, soloed), exclusive });
    return r;
  }

  // -- tracks --------------------------------------------------------------
  // Structural changes come back as a full "sequencerUpdate"; they show when
  // it arrives. Each is one undo step of the whole state.

  /** Adds a track of a voice and selects it once the engine reports it. */
  async addTrack(voiceKey: string): Promise<SendResult> {
    const before = new Set(this.view.tracks.map((t) => t.trackId));
    const name = this.view.catalogue.find((v) => v.key === voiceKey)?.displayName ?? "Track";
    const r = await this.withUndo(`Add ${name}`, () => this.send(Code.ADD_MACHINE, { machineType: voiceKey }));
    if (!r.ok) return r;
    const added = await this.trackAppearing(before);
    if (added >= 0) this.selectTrack(added);
    return r;
  }

  /** The index of a drum track whose id is not among `before`, as soon as the
      state shows one; -1 when none has come within the time an answer takes. */
  private trackAppearing(before: Set<string>): Promise<number> {
    const find = () => this.view.tracks.findIndex((t) => !t.isMaster && !before.has(t.trackId));
    if (find() >= 0) return Promise.resolve(find());
    return new Promise((resolve) => {
      const done = (index: number) => {
        clearTimeout(timer);
        unsubscribe();
        resolve(index);
      };
      const unsubscribe = this.subscribe(() => {
        if (find() >= 0) done(find());
      });
      const timer = setTimeout(() => done(-1), STATE_RETRY_MS);
    });
  }

  removeTrack(track: number): Promise<SendResult> {
    return this.withUndo(`Remove ${this.trackLabel(track)}`, () => this.send(Code.REMOVE_TRACK, { trackIndex: track }));
  }

  duplicateTrack(track: number): Promise<SendResult> {
    return this.withUndo(`Duplicate ${this.trackLabel(track)}`, () => this.send(Code.DUPLICATE_TRACK, { trackIndex: track }));
  }

  switchVoice(track: number, voiceKey: string): Promise<SendResult> {
    return this.withUndo(`Voice of ${this.trackLabel(track)}`, () => this.send(Code.SWITCH_TRACK_VOICE, { trackIndex: track, processorName: voiceKey }));
  }

  async renameTrack(track: number, name: string): Promise<SendResult> {
    const old = this.view.tracks[track]?.name;
    const r = await this.edit([key.name(track)], (s) => withTrack(s, track, (t) => ({ ...t, name })), Code.SET_TRACK_NAME, { trackIndex: track, name });
    if (r.ok && old !== undefined && old !== name) {
      this.recordUndo({ type: "track_metadata", description: `Rename ${old || `Track ${track}`}`, trackIndex: track, property: "name", oldValue: old, newValue: name });
    }
    return r;
  }

  /** Moves a drum track; indexes count drum tracks only (the master is not among them). */
  moveTrack(fromDisplayIndex: number, toDisplayIndex: number): Promise<SendResult> {
    return this.withUndo(`Move ${this.trackLabel(fromDisplayIndex + 1)}`, () =>
      this.edit(
        [key.order],
        (s) => {
          const drums = s.tracks.slice(1);
          if (fromDisplayIndex < 0 || fromDisplayIndex >= drums.length || toDisplayIndex < 0 || toDisplayIndex >= drums.length) return s;
          const [moved] = drums.splice(fromDisplayIndex, 1);
          drums.splice(toDisplayIndex, 0, moved);
          return { ...s, tracks: [s.tracks[0], ...drums] };
        },
        Code.REORDER_TRACKS,
        { fromDisplayIndex, toDisplayIndex },
      ),
    );
  }

  // -- modulation ------------------------------------------------------------

  addMacroMapping(macroIndex: number, trackId: string, paramId: string, range: number): Promise<SendResult> {
    return this.send(Code.ADD_MACRO_MAPPING, { macroIndex, trackId, paramId, range }, { asAlert: MODULATION_LIMIT });
  }

  addLfoMapping(lfoIndex: number, trackId: string, paramId: string, depth: number, bipolar: boolean): Promise<SendResult> {
    return this.send(Code.ADD_LFO_MAPPING, { lfoIndex, trackId, paramId, depth, bipolar }, { asAlert: MODULATION_LIMIT });
  }

  // -- keyboard --------------------------------------------------------------

  reportTextFocus(focused: boolean): void {
    void this.send(Code.SET_TEXT_INPUT_FOCUSED, { focused });
  }

  forwardSpaceKey(down: boolean): void {
    void this.send(Code.FORWARD_SPACE_KEY_TO_HOST, { down });
  }
}

function stepsChange(track: number, changes: [number, boolean][]): Change {
  return (s) =>
    withTrack(s, track, (t) => {
      const steps = t.steps.slice();
      for (const [step, on] of changes) steps[step] = on;
      return { ...t, steps };
    });
}

const mixerNames = { volume: "Volume", mute: "Mute", solo: "Solo" } as const;

function mixerUndo(track: number, label: string, property: "volume" | "mute" | "solo", oldValue: number | boolean, newValue: number | boolean) {
  return { type: "track_mixer", description: `${mixerNames[property]} on ${label}`, trackIndex: track, property, oldValue, newValue };
}

function mixerChange(track: number, part: Partial<Track["mixer"]>): Change {
  return (s) => withTrack(s, track, (t) => ({ ...t, mixer: { ...t.mixer, ...part } }));
}

/** The master's volume lives in two places of the model: the host parameter and the master track's mixer. */
function withMasterVolume(s: PageState, volume: number): PageState {
  return withTrack({ ...s, masterVolume: volume }, 0, (t) => (t.isMaster ? { ...t, mixer: { ...t.mixer, volume } } : t));
}

function clampSelection(index: number, tracks: Track[]): number {
  if (tracks.length === 0) return 0;
  if (index >= 0 && index < tracks.length) return index;
  return tracks.length > 1 ? 1 : 0;
}

function parseFull(v: unknown): FullState | null {
  const u = parseSequencerUpdate(v);
  return u && u.kind === "full" ? u : null;
}

/** The voice types of the parameter configuration's "processorsMeta", in its order. */
export function parseCatalogue(v: unknown): VoiceInfo[] {
  if (!isObject(v) || !isObject(v.processorsMeta)) return [];
  const out: VoiceInfo[] = [];
  for (const [k, meta] of Object.entries(v.processorsMeta)) {
    const m = isObject(meta) ? meta : {};
    const info: VoiceInfo = {
      key: k,
      displayName: str(m.displayName, k),
      description: str(m.description),
      categories: Array.isArray(m.voiceCategories) ? m.voiceCategories.map((c) => str(c)).filter((c) => c !== "") : [],
    };
    if (typeof m.unavailableReason === "string" && m.unavailableReason !== "") info.unavailableReason = m.unavailableReason;
    out.push(info);
  }
  return out;
}

/** The track index a payload names, if it names one. */
function trackOfPayload(payload: unknown): number | null {
  if (typeof payload !== "object" || payload === null) return null;
  const t = (payload as { trackIndex?: unknown }).trackIndex;
  return typeof t === "number" && Number.isInteger(t) ? t : null;
}

/** A parameter's name as an undo step says it: with its effect in front where
    the track has another parameter of that name ("Compressor Enabled", not
    an "Enabled" that could be any effect's switch). */
function undoParameterName(parameters: readonly { id: string; name: string; category?: string }[], paramId: string): string {
  const p = parameters.find((x) => x.id === paramId);
  if (p === undefined) return paramId;
  const shared = parameters.some((x) => x.id !== paramId && x.name === p.name);
  return shared && p.category && !p.name.startsWith(p.category) ? `${p.category} ${p.name}` : p.name;
}
