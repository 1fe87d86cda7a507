import { useEffect, useRef, useState } from "react";

export interface ValueEntryProps {
  /** The text the field opens with: the value as shown. */
  initial: string;
  label: string;
  /** Reads the typed text: true when it named a value (which the caller applied). */
  onApply: (text: string) => boolean;
  onClose: () => void;
  className?: string;
  testId?: string;
}

/** A field to type a value in: it opens with the shown text selected; Enter
    applies what was typed (or keeps the field open, marked, when it names no
    value), Escape and a click elsewhere close it, the first unchanged. */
export function ValueEntry({ initial, label, onApply, onClose, className = "", testId }: ValueEntryProps) {
  const [text, setText] = useState(initial);
  const [invalid, setInvalid] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // Enter closes the field, and the blur that follows must not apply it again.
  const done = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = () => {
    done.current = true;
    onClose();
  };
  return (
    <input
      ref={input}
      aria-label={label}
      aria-invalid={invalid || undefined}
      data-testid={testId}
      value={text}
      spellCheck={false}
      onChange={(e) => {
        setText(e.target.value);
        setInvalid(false);
      }}
      onKeyDown={(e) => {
        // The field's keys are its own: the grid and the knob take none of them.
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          if (text === initial || onApply(text)) finish();
          else setInvalid(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish();
        }
      }}
      onBlur={() => {
        if (!done.current) finish();
      }}
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      className={
        "h-4 rounded-sm border bg-black/70 px-0.5 text-center text-[11px] leading-3 text-white tabular-nums outline-none " +
        (invalid ? "border-red-400" : "border-white/60") +
        " " +
        className
      }
    />
  );
}
