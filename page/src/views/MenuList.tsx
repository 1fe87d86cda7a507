import { useState } from "react";
import { confirmGuard } from "./confirmClick";

export interface MenuItem {
  label: string;
  run: () => void;
  disabled?: boolean;
  /** Shown in red; with `confirm`, the first click asks and the second runs. */
  danger?: boolean;
  /** What the item reads while it waits for the confirming click. */
  confirm?: string;
  title?: string;
}

/** The items of a popover menu; each closes the menu when it runs. */
export function MenuList({ items, onDone }: { items: readonly MenuItem[]; onDone: () => void }) {
  const [asking, setAsking] = useState<string | null>(null);
  return (
    <div role="menu" className="flex flex-col">
      {items.map((item) => {
        const waiting = asking === item.label;
        return (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            disabled={item.disabled}
            title={item.title}
            onKeyDown={confirmGuard.onKeyDown}
            onClick={(e) => {
              e.stopPropagation();
              if (item.confirm !== undefined && !waiting) {
                setAsking(item.label);
                return;
              }
              if (item.confirm !== undefined && confirmGuard.isSlip(e)) return;
              onDone();
              item.run();
            }}
            className={`block min-h-6 w-full rounded px-2 py-1 text-left text-xs disabled:text-ink-500 ${
              waiting ? "bg-red-600 font-semibold text-white" : item.danger ? "text-red-300 hover:bg-red-900/40" : "text-ink-100 hover:bg-panel-700"
            }`}
          >
            {waiting ? item.confirm : item.label}
          </button>
        );
      })}
    </div>
  );
}
