import { useEffect } from "react";
import { useStoreInstance } from "../../store";
import { presetsOf } from "../../store/presets";
import { settingsOf } from "../../store/settings";
import { useSlice } from "../../store/slice";
import { buttonClass } from "./parts";

/** A newer version, shown only when the update check found one. */
export function UpdateNotice() {
  const store = useStoreInstance();
  const settings = settingsOf(store);
  const update = useSlice(settingsOf, (s) => s.update);
  useEffect(() => {
    void settings.checkForUpdates();
  }, [settings]);
  if (!update) return null;
  const links = [
    ["Download for macOS", update.macDownloadUrl],
    ["Download for Windows", update.windowsDownloadUrl],
    ["Watch what's new", update.videoLink],
  ].filter(([, url]) => url !== "");
  return (
    <div role="status" data-testid="update-notice" className="fixed right-3 bottom-3 z-40 w-[320px] rounded-lg border border-accent/60 bg-panel-850 p-3 shadow-2xl shadow-black/70">
      <h2 className="text-xs font-bold text-ink-100">
        {update.title || "A new version is available"} <span className="tabular font-normal text-accent">{update.version}</span>
      </h2>
      {update.body && <p className="mt-1 max-h-24 overflow-y-auto text-[11px] leading-relaxed whitespace-pre-line text-ink-200">{update.body}</p>}
      <div className="mt-2 flex flex-wrap gap-1">
        {links.map(([label, url]) => (
          <button key={url} className={buttonClass} onClick={() => void settings.openUrl(url)}>
            {label}
          </button>
        ))}
      </div>
      <div className="mt-1.5 flex justify-end gap-1">
        <button className={buttonClass} onClick={() => void settings.skipUpdate()}>
          Skip this version
        </button>
        <button className={buttonClass} onClick={() => settings.dismissUpdate()} aria-label="Later">
          Later
        </button>
      </div>
    </div>
  );
}

/** The standalone application's question before it quits with unsaved changes. */
export function QuitPrompt() {
  const store = useStoreInstance();
  const settings = settingsOf(store);
  const prompt = useSlice(settingsOf, (s) => s.quitPrompt);
  if (!prompt) return null;
  const name = prompt.presetName || "this song";
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div role="alertdialog" aria-labelledby="quit-title" className="w-[360px] rounded-lg border border-panel-600 bg-panel-850 p-4 shadow-2xl shadow-black/70" onKeyDown={(e) => e.key === "Escape" && void settings.resolveQuit("cancel")}>
        <h2 id="quit-title" className="mb-2 text-sm font-bold text-ink-100">
          Save changes to {name} before quitting?
        </h2>
        <p className="mb-4 text-xs text-ink-200">Your changes are lost if you don't save them.</p>
        <div className="flex justify-end gap-2">
          <button className={buttonClass} onClick={() => void settings.resolveQuit("dontSave")}>
            Don't save
          </button>
          <button className={buttonClass} onClick={() => void settings.resolveQuit("cancel")}>
            Cancel
          </button>
          <button autoFocus className="h-6 rounded bg-accent px-3 text-[11px] font-semibold text-panel-950" onClick={() => void settings.resolveQuit("save")}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}

/** The question before a load, an open, an import or a new song replaces a song with unsaved changes. */
export function DiscardPrompt() {
  const store = useStoreInstance();
  const presets = presetsOf(store);
  const what = useSlice(presetsOf, (s) => s.discarding);
  if (what === null) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" onClick={() => presets.resolveDiscard("cancel")}>
      <div
        role="alertdialog"
        aria-labelledby="discard-title"
        aria-describedby="discard-message"
        data-testid="discard-prompt"
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.key === "Escape" && presets.resolveDiscard("cancel")}
        className="w-[380px] rounded-lg border border-panel-600 bg-panel-850 p-4 shadow-2xl shadow-black/70"
      >
        <h2 id="discard-title" className="mb-2 text-sm font-bold text-ink-100">
          The song has unsaved changes
        </h2>
        <p id="discard-message" className="mb-4 text-xs leading-relaxed text-ink-200">
          To {what}, the song you are working on is replaced, and its changes are lost unless you save them first.
        </p>
        <div className="flex justify-end gap-2">
          <button className={buttonClass} onClick={() => presets.resolveDiscard("discard")}>
            Discard changes
          </button>
          <button className={buttonClass} onClick={() => presets.resolveDiscard("cancel")}>
            Cancel
          </button>
          <button autoFocus className="h-6 rounded bg-accent px-3 text-[11px] font-semibold text-panel-950" onClick={() => presets.resolveDiscard("save")}>
            Save first…
          </button>
        </div>
      </div>
    </div>
  );
}
