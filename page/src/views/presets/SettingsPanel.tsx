import { useEffect, useRef, useState } from "react";
import { trackColour, useStore, useStoreInstance } from "../../store";
import { accentInUse, BLOCK_SIZES, settingsOf, UI_SCALES } from "../../store/settings";
import { useSlice } from "../../store/slice";
import { buttonClass, Column, fieldClass, Row } from "./parts";

/** Preferences, where each track's notes go, and in the standalone build the audio devices. */
export function SettingsPanel({ className = "" }: { className?: string }) {
  const store = useStoreInstance();
  const standalone = useStore((s) => s.transport.isStandaloneMode);
  useEffect(() => {
    void settingsOf(store).load();
  }, [store]);
  return (
    <div className={`grid auto-cols-[minmax(0,1fr)] grid-flow-col gap-2 p-2 ${className}`} data-testid="settings-panel">
      <Preferences />
      <MidiOutputs />
      {standalone && <AudioDevices />}
    </div>
  );
}

function Preferences() {
  const store = useStoreInstance();
  const settings = settingsOf(store);
  const note = useSlice(settingsOf, (s) => s.midiBaseNote);
  const block = useSlice(settingsOf, (s) => s.blockSize);
  const analytics = useSlice(settingsOf, (s) => s.analyticsEnabled);
  const theme = useSlice(settingsOf, (s) => s.theme);
  const [noteText, setNoteText] = useState<string | null>(null);
  const commitNote = () => {
    if (noteText === null) return;
    const n = Number.parseInt(noteText, 10);
    setNoteText(null);
    if (Number.isFinite(n) && n !== note) void settings.setMidiBaseNote(n);
  };
  return (
    <Column title="Preferences" aside={<button className={buttonClass} onClick={() => void settings.checkForUpdates(true)}>Check for updates</button>}>
      <Row label="MIDI base note">
        <input
          className={`${fieldClass} tabular w-14`}
          inputMode="numeric"
          value={noteText ?? (note === null ? "" : String(note))}
          disabled={note === null}
          onChange={(e) => setNoteText(e.target.value)}
          onBlur={commitNote}
          onKeyDown={(e) => e.key === "Enter" && commitNote()}
          data-testid="midi-base-note"
        />
      </Row>
      <Row label="Internal block">
        <select className={`${fieldClass} tabular w-32`} value={block ?? ""} disabled={block === null} onChange={(e) => void settings.setBlockSize(Number(e.target.value))} data-testid="block-size">
          {block !== null && !BLOCK_SIZES.includes(block as (typeof BLOCK_SIZES)[number]) && <option value={block}>{block}</option>}
          {BLOCK_SIZES.map((b) => (
            <option key={b} value={b}>
              {b} samples
            </option>
          ))}
        </select>
      </Row>
      {theme && (
        <>
          <Row label="Primary colour">
            <ColourInput label="Primary colour" value={theme.primaryColor} onCommit={(primaryColor) => void settings.setTheme({ primaryColor })} testId="primary-colour" />
          </Row>
          <Row label="Accent colour">
            <ColourInput label="Accent colour" value={accentInUse(theme)} onCommit={(accentColor) => void settings.setTheme({ accentColor })} testId="accent-colour" />
          </Row>
        </>
      )}
      {theme?.uiScale != null && (
        <Row label="Window scale">
          <select className={`${fieldClass} tabular w-20`} value={theme.uiScale} onChange={(e) => void settings.setTheme({ uiScale: Number(e.target.value) })} title="A larger page needs a larger window" data-testid="ui-scale">
            {!UI_SCALES.includes(theme.uiScale as (typeof UI_SCALES)[number]) && <option value={theme.uiScale}>{Math.round(theme.uiScale * 100)}%</option>}
            {UI_SCALES.map((u) => (
              <option key={u} value={u}>
                {u * 100}%
              </option>
            ))}
          </select>
        </Row>
      )}
      <Row label="Usage statistics">
        <input type="checkbox" className="accent-accent" checked={analytics ?? false} disabled={analytics === null} onChange={(e) => void settings.setAnalyticsEnabled(e.target.checked)} data-testid="analytics" />
        <span className="text-ink-500">share anonymous usage</span>
      </Row>
    </Column>
  );
}

const HEX = /^#[0-9a-f]{6}$/i;

/** A colour well: a swatch of the colour, which opens the system's picker
    where the web engine has one, and its hex code to read or type. The value
    is sent once the picker closes or the code is entered, not on every move. */
function ColourInput({ label, value, onCommit, testId }: { label: string; value: string; onCommit: (v: string) => void; testId: string }) {
  const input = useRef<HTMLInputElement>(null);
  const [shown, setShown] = useState(value);
  const [text, setText] = useState<string | null>(null);
  const [picker, setPicker] = useState(true);
  const commit = useRef(onCommit);
  commit.current = onCommit;
  useEffect(() => setShown(value), [value]);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    // An engine without a colour picker makes the input a text field: the code field stands alone then.
    setPicker(el.type === "color");
    const onInput = () => setShown(el.value);
    const onChange = () => {
      setShown(el.value);
      commit.current(el.value);
    };
    el.addEventListener("input", onInput);
    el.addEventListener("change", onChange);
    return () => {
      el.removeEventListener("input", onInput);
      el.removeEventListener("change", onChange);
    };
  }, []);
  const enter = () => {
    if (text === null) return;
    const code = text.trim().startsWith("#") ? text.trim() : `#${text.trim()}`;
    setText(null);
    if (HEX.test(code) && code.toLowerCase() !== value.toLowerCase()) {
      setShown(code);
      commit.current(code.toLowerCase());
    }
  };
  return (
    <span className="flex items-center gap-2">
      <span className="relative block h-6 w-10 shrink-0 overflow-hidden rounded border border-ink-400" style={{ background: shown }} data-testid={testId}>
        <input
          ref={input}
          type="color"
          className={`absolute inset-0 h-full w-full cursor-pointer border-0 p-0 opacity-0 ${picker ? "" : "hidden"}`}
          defaultValue={value}
          key={value}
          aria-label={label}
        />
      </span>
      <input
        className={`${fieldClass} tabular w-20 font-mono`}
        value={text ?? shown}
        maxLength={7}
        spellCheck={false}
        aria-label={`${label} code`}
        onChange={(e) => setText(e.target.value)}
        onBlur={enter}
        onKeyDown={(e) => {
          if (e.key === "Enter") enter();
          if (e.key === "Escape") setText(null);
        }}
        data-testid={`${testId}-code`}
      />
    </span>
  );
}

function MidiOutputs() {
  const store = useStoreInstance();
  const settings = settingsOf(store);
  const outputs = useSlice(settingsOf, (s) => s.midiOutputs);
  const drumOut = useSlice(settingsOf, (s) => s.drumTrackMidiOutput);
  const tracks = useStore((s) => s.tracks);
  return (
    <Column title="MIDI out" aside={<button className={buttonClass} onClick={() => void settings.loadMidiOutputs()}>Rescan</button>}>
      <Row label="Send drum notes">
        <input type="checkbox" className="accent-accent" checked={drumOut ?? false} disabled={drumOut === null} onChange={(e) => void settings.setDrumTrackMidiOutput(e.target.checked)} data-testid="drum-midi-out" />
      </Row>
      {outputs && !outputs.hardwareRoutingAvailable && <p className="text-[11px] text-ink-500">{outputs.unavailableReason || "Tracks send to the host's MIDI output."}</p>}
      {outputs?.hardwareRoutingAvailable && (
        <ul className="min-h-0 flex-1 overflow-y-auto">
          {tracks.map((t, i) =>
            t.isMaster ? null : (
              <li key={t.trackId} className="flex h-7 items-center gap-2 text-[11px]">
                <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: trackColour(i) }} />
                <span className="w-[88px] shrink-0 truncate text-ink-200" title={t.name}>{t.name}</span>
                <select
                  className={`${fieldClass} min-w-0 flex-1`}
                  value={t.midiOutIdentifier}
                  data-testid="track-midi-out"
                  data-track-index={i}
                  onChange={(e) => void settings.setTrackMidiOutput(i, outputs.devices.find((d) => d.identifier === e.target.value) ?? null)}
                >
                  <option value="">Default</option>
                  {t.midiOutIdentifier !== "" && !outputs.devices.some((d) => d.identifier === t.midiOutIdentifier) && (
                    <option value={t.midiOutIdentifier}>{t.midiOutName || t.midiOutIdentifier} (missing)</option>
                  )}
                  {outputs.devices.map((d) => (
                    <option key={d.identifier} value={d.identifier}>
                      {d.name}
                    </option>
                  ))}
                </select>
                {!t.midiOutConnected && <span className="text-red-400" title="The device is not connected">!</span>}
              </li>
            ),
          )}
        </ul>
      )}
    </Column>
  );
}

function AudioDevices() {
  const store = useStoreInstance();
  const settings = settingsOf(store);
  const audio = useSlice(settingsOf, (s) => s.audio);
  useEffect(() => {
    void settings.loadAudio();
  }, [settings]);
  if (!audio) return <Column title="Audio device"><p className="text-[11px] text-ink-500">Reading devices…</p></Column>;
  return (
    <Column title="Audio device">
      <Choice label="Output" value={audio.currentDeviceName} options={audio.availableAudioDevices} onChange={(deviceName) => void settings.applyAudio({ deviceName })} testId="audio-device" />
      <Choice label="Sample rate" value={audio.currentSampleRate} options={audio.availableSampleRates} unit="Hz" onChange={(sampleRate) => void settings.applyAudio({ sampleRate })} testId="audio-rate" />
      <Choice label="Buffer" value={audio.currentBufferSize} options={audio.availableBufferSizes} unit="samples" onChange={(bufferSize) => void settings.applyAudio({ bufferSize })} testId="audio-buffer" />
      <Choice label="MIDI input" value={audio.currentMidiInput} options={audio.availableMidiInputs} onChange={(midiInput) => void settings.applyAudio({ midiInput })} testId="audio-midi-in" />
    </Column>
  );
}

function Choice<T extends string | number>(props: { label: string; value: T; options: T[]; unit?: string; testId: string; onChange: (v: T) => void }) {
  const options: T[] = props.options.includes(props.value) ? props.options : [props.value, ...props.options];
  return (
    <Row label={props.label}>
      <select
        className={`${fieldClass} tabular min-w-0 flex-1`}
        value={String(props.value)}
        data-testid={props.testId}
        onChange={(e) => props.onChange((typeof props.value === "number" ? Number(e.target.value) : e.target.value) as T)}
      >
        {options.map((o) => (
          <option key={String(o)} value={String(o)}>
            {props.unit ? `${o} ${props.unit}` : String(o)}
          </option>
        ))}
      </select>
    </Row>
  );
}

