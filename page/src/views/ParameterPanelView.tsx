import { memo, useContext, useMemo, useRef, type ReactNode } from "react";
import { KnobModulationContext } from "./modulation/knobModulation";
import { ParameterKnob } from "./ParameterKnob";
import { controlSpec, groupParameters, isSwitch, keepUnchangedGroups, type DisplayedParameter, type ParameterGroup } from "./parameterDisplay";
import { inkOn } from "./trackText";

/** A parameter as the panel shows it: with its steps' own values marked when
    the track has them, and, while steps are picked, whether the value shown
    is theirs and whether they differ. */
export type PanelParameter = DisplayedParameter & { automation?: readonly boolean[]; picked?: { own: boolean; mixed: boolean } };

export interface PanelTrack {
  index: number;
  name: string;
  color: string;
  /** The voice's display name. */
  voice: string;
  locked: boolean;
  parameters: readonly PanelParameter[];
  /** The steps whose values the knobs show and set, when some are picked. */
  picked?: readonly number[];
}

/** One knob gesture on a parameter: begin, the values, end. */
export interface KnobGesture {
  onBegin: (paramId: string) => void;
  onChange: (paramId: string, value: number) => void;
  onEnd: (paramId: string) => void;
}

export interface ParameterEdits extends KnobGesture {
  onToggleLock: (paramId: string) => void;
  /** Sets the locks of several parameters to one state. */
  onSetLocks?: (paramIds: string[], locked: boolean) => void;
  /** Removes a parameter's own value from every step. */
  onClearSteps?: (paramId: string) => void;
  /** Drawn over each parameter's knob (its modulation, the mapping mode). */
  overlay?: (paramId: string) => ReactNode;
}

export interface ParameterPanelViewProps extends ParameterEdits {
  track: PanelTrack | null;
  /** Shown first among the groups (the selected step's values). */
  lead?: ReactNode;
}

const knobWidth = 64;

/** A group whose own switch turns it on and off: an effect of the track. */
function enableSwitch(group: ParameterGroup): DisplayedParameter | undefined {
  for (const section of group.sections) {
    const p = section.parameters.find((q) => q.id.endsWith("_enabled") && isSwitch(controlSpec(q)));
    if (p !== undefined) return p;
  }
  return undefined;
}

/** The selected track's parameters, grouped as their definitions group them;
    each effect is a group headed by its own switch. */
export function ParameterPanelView(props: ParameterPanelViewProps) {
  const { track, lead, onBegin, onChange, onEnd, onToggleLock, onSetLocks, onClearSteps, overlay } = props;
  const previous = useRef<ParameterGroup[]>([]);
  const groups = useMemo(() => (previous.current = keepUnchangedGroups(previous.current, groupParameters(track?.parameters ?? []))), [track?.parameters]);
  const edits = useMemo<ParameterEdits>(
    () => ({ onBegin, onChange, onEnd, onToggleLock, onSetLocks, onClearSteps, overlay }),
    [onBegin, onChange, onEnd, onToggleLock, onSetLocks, onClearSteps, overlay],
  );
  if (track === null)
    return <div className="flex h-full items-center justify-center text-xs text-white/70">Select a track to shape its sound.</div>;

  return (
    <section className="flex h-full min-h-0 flex-col" data-testid="parameter-panel" data-track-index={track.index}>
      <header className="flex h-7 shrink-0 items-center gap-2 border-b border-white/8 px-2">
        <span className="h-3 w-1 rounded-full" style={{ backgroundColor: track.color }} />
        <h2 className="truncate text-xs font-semibold text-white/90" title={track.name}>{track.name}</h2>
        {track.voice !== track.name && <span className="truncate text-[11px] text-white/70" title={track.voice}>{track.voice}</span>}
        <div className="ml-auto flex shrink-0 items-center gap-2">
          {track.locked && <span className="text-[11px] text-white/70">Track locked</span>}
          {onSetLocks !== undefined && groups.length > 0 && (
            <LockAllButton parameters={groups.flatMap(groupParameterList)} label={`parameters of ${track.name}`} text onSetLocks={onSetLocks} />
          )}
        </div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {groups.length === 0 && <div className="p-4 text-center text-xs text-white/70">This track has no parameters.</div>}
        <div className="flex flex-wrap items-start gap-2">
          {lead}
          {groups.map((group) => (
            <GroupCard key={group.name} group={group} color={track.color} trackLocked={track.locked} edits={edits} />
          ))}
        </div>
      </div>
    </section>
  );
}

/** What a parameter's lock does, unlike the track's own lock, which keeps its steps too. */
const PARAMETER_LOCK = "A locked parameter keeps its value and its step values: no edit, clear or randomise changes them.";

const groupParameterList = (group: ParameterGroup): DisplayedParameter[] => group.sections.flatMap((s) => s.parameters);

/** Locks every listed parameter, or unlocks them all when all are locked already. */
function LockAllButton({ parameters, label, text = false, onSetLocks }: { parameters: readonly DisplayedParameter[]; label: string; text?: boolean; onSetLocks: (ids: string[], locked: boolean) => void }) {
  const all = parameters.length > 0 && parameters.every((p) => p.locked);
  const some = !all && parameters.some((p) => p.locked);
  const name = `${all ? "Unlock" : "Lock"} all ${label}`;
  return (
    <button
      type="button"
      aria-pressed={all}
      aria-label={name}
      title={`${all ? `All locked: click to unlock all ${label}` : some ? `Some locked: click to lock all ${label}` : `Lock all ${label}`}. ${PARAMETER_LOCK}`}
      onClick={() => onSetLocks(parameters.map((p) => p.id), !all)}
      className={
        // The track's button keeps one width for both words, so the header does not shift.
        "h-5 min-w-5 shrink-0 rounded-sm px-1 text-center text-[11px] font-bold leading-none tracking-wide " +
        (text ? "min-w-[76px] whitespace-nowrap " : "") +
        (all ? "bg-amber-400 text-black" : some ? "border border-amber-400/70 text-amber-300" : "bg-white/8 text-white/70 hover:text-white/80")
      }
    >
      {text ? (all ? "UNLOCK ALL" : "LOCK ALL") : "L"}
    </button>
  );
}

interface GroupCardProps {
  group: ParameterGroup;
  color: string;
  trackLocked: boolean;
  edits: ParameterEdits;
}

/** One group of a track's parameters: its knobs by section, headed by its name, its lock-all button and, for an effect, its switch. */
export const GroupCard = memo(function GroupCard({ group, color, trackLocked, edits }: GroupCardProps) {
  const power = enableSwitch(group);
  const on = power === undefined || power.value > (power.minValue + power.maxValue) / 2;
  return (
    <div
      className="rounded-md border border-white/8 bg-white/[0.03] px-1.5 pb-1.5 pt-1"
      data-testid="parameter-group"
      data-group={group.name}
      data-effect={power === undefined ? undefined : on ? "on" : "off"}
    >
      <div className="flex h-5 items-center gap-2 px-0.5">
        <h3 className="text-[11px] font-semibold uppercase tracking-wider text-white/70">{group.name}</h3>
        <span className="ml-auto" />
        {edits.onSetLocks !== undefined && <LockAllButton parameters={groupParameterList(group)} label={`${group.name} parameters`} onSetLocks={edits.onSetLocks} />}
        {power !== undefined && (
          <button
            type="button"
            aria-pressed={on}
            aria-label={`${group.name} on`}
            disabled={trackLocked || power.locked}
            onClick={() => {
              edits.onBegin(power.id);
              edits.onChange(power.id, on ? power.minValue : power.maxValue);
              edits.onEnd(power.id);
            }}
            className={
              "h-5 rounded-full px-1.5 text-[11px] font-bold leading-none " +
              (on ? "" : "bg-white/10 text-white/70")
            }
            style={on ? { backgroundColor: color, color: inkOn(color) } : undefined}
          >
            {on ? "ON" : "OFF"}
          </button>
        )}
      </div>
      {/* A switched-off effect's knobs still set it: their dials dim, their words stay readable. */}
      <div className={"flex gap-2 " + (on ? "" : "[&_svg]:opacity-45")} data-dimmed={on ? undefined : "true"}>
        {group.sections.map((section) => (
          <div key={section.name} className="flex flex-col">
            {group.sections.length > 1 && (
              <span className="px-0.5 pb-0.5 text-[11px] uppercase tracking-wider text-white/70">{section.name}</span>
            )}
            <div className="flex flex-wrap gap-x-0.5 gap-y-1" style={{ maxWidth: knobWidth * 6 + 2 * 5 }}>
              {section.parameters
                .filter((p) => p !== power)
                .map((p) => (
                  <ParameterCell key={p.id} parameter={p} color={color} trackLocked={trackLocked} edits={edits} />
                ))}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
});

interface ParameterCellProps {
  parameter: PanelParameter;
  color: string;
  trackLocked: boolean;
  edits: ParameterEdits;
}

function ParameterCell({ parameter: p, color, trackLocked, edits }: ParameterCellProps) {
  const spec = useMemo(() => controlSpec(p), [p]);
  const modulation = useContext(KnobModulationContext)(p.id, spec, p.value);
  const stepValues = p.automation?.filter(Boolean).length ?? 0;
  return (
    <div className="group relative">
      <ParameterKnob
        label={p.name}
        spec={spec}
        value={p.value}
        modulated={p.modulatedValue}
        modulation={p.picked === undefined ? modulation : null}
        inherited={p.picked !== undefined && !p.picked.own}
        note={p.picked?.mixed ? "varies" : undefined}
        color={color}
        disabled={trackLocked || p.locked}
        description={p.registryDef?.description}
        testId={`param-${p.id}`}
        onBegin={() => edits.onBegin(p.id)}
        onChange={(v) => edits.onChange(p.id, v)}
        onEnd={() => edits.onEnd(p.id)}
      />
      <button
        type="button"
        aria-pressed={p.locked}
        aria-label={`Lock ${p.name}`}
        title={p.locked ? `${p.name} locked. ${PARAMETER_LOCK} Click to unlock.` : `Lock ${p.name}. ${PARAMETER_LOCK}`}
        onClick={() => edits.onToggleLock(p.id)}
        className={
          "absolute right-0 top-0 h-5 w-5 rounded-sm text-[11px] leading-none " +
          (p.locked ? "bg-amber-400 text-black" : "text-white/0 group-hover:text-white/70 hover:bg-white/10")
        }
      >
        L
      </button>
      {stepValues > 0 && edits.onClearSteps !== undefined && (
        <button
          type="button"
          aria-label={`Clear ${p.name} on all steps`}
          disabled={p.locked}
          title={p.locked ? `${stepValues} steps have their own value; unlock to clear them` : `${stepValues} steps have their own value: click to clear ${p.name} on all steps`}
          onClick={() => edits.onClearSteps?.(p.id)}
          data-testid={`param-${p.id}-steps`}
          className="absolute left-0 top-0 h-5 min-w-5 rounded-sm px-0.5 text-[11px] font-bold leading-none tabular-nums enabled:hover:opacity-80 disabled:opacity-40"
          style={{ backgroundColor: color, color: inkOn(color) }}
        >
          <span className="group-hover:hidden">{stepValues}</span>
          <span className="hidden group-hover:inline">✕</span>
        </button>
      )}
      {edits.overlay?.(p.id)}
    </div>
  );
}
