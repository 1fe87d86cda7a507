// Runs the page's browser tests: builds the page, serves dist/ on the
// loopback interface, drives Debian's chromium through playwright-core and
// exits non-zero when a test fails. Screenshots go to test-results/.
import { spawnSync } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./browser.mjs";
import { serve } from "./server.mjs";
import { CheckFailed } from "./harness.mjs";
import * as kit from "./kit.mjs";
import * as frames from "./frames.mjs";
import * as samples from "./samples.mjs";
import * as fx from "./fx.mjs";
import * as presets from "./presets.mjs";
import * as modulation from "./modulation.mjs";
import * as locks from "./locks.mjs";
import * as moveAndLook from "./moveAndLook.mjs";
import * as trackSettings from "./trackSettings.mjs";
import * as stepValues from "./stepValues.mjs";
import * as values from "./values.mjs";
import * as unsaved from "./unsaved.mjs";
import * as legibility from "./legibility.mjs";
import * as modulationLook from "./modulationLook.mjs";
import * as wholeText from "./wholeText.mjs";
import * as followAndContrast from "./followAndContrast.mjs";
import * as smallFaults from "./smallFaults.mjs";

const pageDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(pageDir, "dist");
const resultsDir = join(pageDir, "test-results");
const only = process.env.QUARO_E2E_ONLY;
const tests = [kit, frames, samples, fx, presets, modulation, locks, moveAndLook, trackSettings, stepValues, values, unsaved, legibility, modulationLook, wholeText, followAndContrast, smallFaults].filter((t) => only === undefined || t.name.includes(only));
const served = new Set(["/", "/index.html", "/assets/index.js", "/assets/index.css", "/vurn_synth_logo_white.png", "/vite.svg"]);

if (process.env.QUARO_E2E_NO_BUILD !== "1") {
  const build = spawnSync("npm", ["run", "--silent", "build"], { cwd: pageDir, stdio: "inherit" });
  if (build.status !== 0) {
    console.error("e2e: the page did not build");
    process.exit(1);
  }
}

await mkdir(resultsDir, { recursive: true });
const server = await serve(dist);
const browser = await launch();
let failures = 0;

for (const test of tests) {
  const ctx = {
    context: browser.context,
    url: server.url,
    resultsDir,
    errors: [],
    pages: [],
    report: (line) => console.log(`  ${line}`),
  };
  console.log(`e2e: ${test.name}`);
  const started = Date.now();
  try {
    await test.run(ctx);
    if (ctx.errors.length > 0) throw new CheckFailed(ctx.errors.join("\n    "));
    console.log(`  PASS (${Date.now() - started} ms)`);
  } catch (error) {
    ++failures;
    console.log(`  FAIL: ${error instanceof CheckFailed ? error.message : error.stack}`);
    for (const [i, page] of ctx.pages.entries())
      await page.screenshot({ path: join(resultsDir, `failed-${test.name.replace(/\W+/g, "-")}-${i}.png`) }).catch(() => {});
  }
  for (const page of ctx.pages) await page.close().catch(() => {});
}

await browser.close();
await server.close();

const strays = server.requests.filter((path) => !served.has(path));
if (strays.length > 0) {
  ++failures;
  console.log(`e2e: the page asked for files the plug-in does not serve: ${[...new Set(strays)].join(", ")}`);
}

console.log(failures === 0 ? `e2e: all ${tests.length} passed` : `e2e: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
