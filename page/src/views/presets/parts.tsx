import type { HTMLAttributes, ReactNode } from "react";

export const buttonClass =
  "h-6 shrink-0 rounded border border-panel-600 bg-panel-800 px-2.5 text-[11px] font-semibold text-ink-200 hover:bg-panel-700 disabled:opacity-40";
export const fieldClass = "h-6 rounded border border-panel-600 bg-panel-950 px-1.5 text-[11px] text-ink-100 outline-none focus:border-accent";

/** A titled column of the lower area. */
export function Column({ title, aside, children, className = "", ...rest }: { title: ReactNode; aside?: ReactNode; children: ReactNode } & Omit<HTMLAttributes<HTMLDivElement>, "title">) {
  return (
    <div {...rest} className={`flex min-h-0 min-w-0 flex-col gap-1.5 rounded border bg-panel-850/60 p-2 ${className || "border-panel-700"}`}>
      <div className="flex h-6 shrink-0 items-center gap-2">
        <h3 className="truncate text-[11px] font-bold tracking-wide text-ink-400 uppercase" title={typeof title === "string" ? title : undefined}>{title}</h3>
        <div className="flex-1" />
        {aside}
      </div>
      {children}
    </div>
  );
}

/** A labelled setting row. */
export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex h-7 items-center gap-2 text-[11px]">
      <span className="w-[104px] shrink-0 truncate text-ink-400" title={typeof label === "string" ? label : undefined}>{label}</span>
      {children}
    </label>
  );
}
