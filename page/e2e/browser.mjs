// Debian's chromium driven by playwright-core: no downloaded browser, no
// network beyond the loopback server, a fresh profile each run.
import { chromium } from "playwright-core";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const executablePath = process.env.QUARO_CHROMIUM ?? "/usr/bin/chromium";

const flags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** A browser context with its own profile folder; close() removes both. */
export async function launch({ width = 980, height = 800 } = {}) {
  const profile = await mkdtemp(join(tmpdir(), "quaro-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: flags,
    // The page's scroll bars are part of what a user sees.
    ignoreDefaultArgs: ["--hide-scrollbars"],
    viewport: { width, height },
    deviceScaleFactor: 1,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
