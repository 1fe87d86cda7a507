import { useEffect } from "react";
import { useStoreInstance } from "../store";

/** Whether keys typed now go into text. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return !target.readOnly;
  if (target instanceof HTMLInputElement) {
    const nonText = ["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image"];
    return !target.readOnly && !nonText.includes(target.type);
  }
  return false;
}

/** The page's keys: space goes to the host (and plays outside one), Ctrl+Z and
    Ctrl+Shift+Z undo and redo, and text focus is reported so the host's
    keyboard handling steps aside while the user types. */
export function Keyboard() {
  const store = useStoreInstance();
  useEffect(() => {
    let textFocused = false;
    const setTextFocus = (focused: boolean) => {
      if (focused === textFocused) return;
      textFocused = focused;
      store.reportTextFocus(focused);
    };
    const onFocusIn = (e: FocusEvent) => setTextFocus(isTextEntry(e.target));
    const onFocusOut = (e: FocusEvent) => setTextFocus(isTextEntry(e.relatedTarget));
    // A focused field that is removed from the page may leave without a focus event.
    const recheck = () => textFocused && setTextFocus(isTextEntry(document.activeElement));

    const onKeyDown = (e: KeyboardEvent) => {
      recheck();
      if (isTextEntry(e.target)) return;
      const mod = e.ctrlKey || e.metaKey;
      if (e.code === "Space" || e.key === " ") {
        if (mod || e.altKey || e.shiftKey) return;
        e.preventDefault();
        if (e.repeat) return;
        store.forwardSpaceKey(true);
        if (!store.getState().transport.isHostMode) void store.togglePlay();
        return;
      }
      if (mod && !e.altKey && (e.key === "z" || e.key === "Z")) {
        e.preventDefault();
        if (e.repeat) return;
        void (e.shiftKey ? store.redo() : store.undo());
        return;
      }
      if (mod && !e.altKey && !e.shiftKey && (e.key === "y" || e.key === "Y")) {
        e.preventDefault();
        if (!e.repeat) void store.redo();
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (isTextEntry(e.target)) return;
      if ((e.code === "Space" || e.key === " ") && !(e.ctrlKey || e.metaKey || e.altKey || e.shiftKey)) {
        e.preventDefault();
        store.forwardSpaceKey(false);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("focusin", onFocusIn);
    window.addEventListener("focusout", onFocusOut);
    window.addEventListener("pointerdown", recheck, true);
    return () => {
      window.removeEventListener("pointerdown", recheck, true);
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("focusin", onFocusIn);
      window.removeEventListener("focusout", onFocusOut);
    };
  }, [store]);
  return null;
}
