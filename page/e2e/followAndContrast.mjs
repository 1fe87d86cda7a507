// The demo song as a user plays it: the grid turns its pages with the
// selected track's playhead (and stays put when told to), a wide window
// shows 32 steps, the top bar keeps its controls and their labels in a
// window of 900 × 600, and every text of the tabs stands at 4.5:1 or more,
// with every track selected (its colour is used as text) and effects that
// are switched off.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { check, openDemoSong, screenshot } from "./harness.mjs";

export const name = "the demo song: a grid that follows, 32 steps, the small top bar, contrast";

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve("axe-core/axe.min.js"), "utf8");

const grid = (page) => page.getByTestId("step-grid");
const firstStep = async (page) => Number(await grid(page).getAttribute("data-first-step"));

async function contrast(page) {
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ["color-contrast"], resultTypes: ["violations"] });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(" ")}: ${n.any.map((a) => a.message).join("; ")}`));
  });
}

async function selectTrack(page, index) {
  const name = page.locator(`[data-testid="track-row"][data-track-index="${index}"] [data-testid="track-name"]`);
  await name.scrollIntoViewIfNeeded();
  await name.click();
}

export async function run(ctx) {
  // Following the playhead, page by page, while the song plays.
  let page = await openDemoSong(ctx, { width: 1280, height: 800 });
  check((await grid(page).getAttribute("data-span")) === "16", "a window of 1280 shows 16 steps");
  check((await page.getByTestId("follow-playhead").getAttribute("aria-pressed")) === "true", "the grid follows the playhead from the start");
  await selectTrack(page, 1);
  await page.getByTestId("play").click();
  await page.waitForFunction(() => document.querySelector('[data-testid="step-grid"]').dataset.firstStep === "16", null, { timeout: 8000 });
  check((await page.getByTestId("step-page-2").getAttribute("aria-pressed")) === "true", "PAGE shows the page the grid turned to");
  const playing = await page.evaluate(() => Number(document.querySelector('[data-testid="step-grid"] [data-playhead="playing"]')?.dataset.playheadStep ?? -1));
  check(playing >= 16 && playing < 32, `the playhead is on the page shown (${playing})`);
  await screenshot(page, ctx, "follow-page-2");
  // Told to stay, the grid keeps its page while the playhead moves on.
  await page.getByTestId("follow-playhead").click();
  await page.getByTestId("step-page-1").click();
  await page.waitForTimeout(2600);
  check((await firstStep(page)) === 0, `the grid stayed on page 1 (${await firstStep(page)})`);
  // Following again, it catches up with the playhead.
  await page.getByTestId("follow-playhead").click();
  await page.waitForFunction(() => document.querySelector('[data-testid="step-grid"]').dataset.firstStep !== "0", null, { timeout: 4000 });
  await page.getByTestId("play").click();
  await page.close();

  // A wide window: 32 steps at once, the page and its neighbour, and the grid follows by pairs.
  page = await openDemoSong(ctx, { width: 1600, height: 1000 });
  check((await grid(page).getAttribute("data-span")) === "32", "a window of 1600 shows 32 steps");
  check((await page.locator('[data-testid="step-row"]').first().locator("[data-step-cell]").count()) === 32, "each row has 32 cells");
  const pressed = async () => Promise.all([1, 2, 3, 4].map((i) => page.getByTestId(`step-page-${i}`).getAttribute("aria-pressed")));
  check(JSON.stringify(await pressed()) === '["true","true","false","false"]', `PAGE shows pages 1 and 2 (${await pressed()})`);
  await page.getByTestId("step-page-4").click();
  check((await firstStep(page)) === 32, "page 4 shows steps 33 to 64");
  await screenshot(page, ctx, "grid-32-steps");
  await page.close();

  // The top bar in a small window: everything in sight, with its labels.
  page = await openDemoSong(ctx, { width: 900, height: 600 });
  const bar = await page.evaluate(() => {
    const header = document.querySelector("header");
    const shown = (text) => {
      const e = [...header.querySelectorAll("span")].find((s) => s.textContent.trim() === text);
      if (e === undefined) return false;
      const r = e.getBoundingClientRect();
      return getComputedStyle(e).display !== "none" && r.width > 0 && r.right <= innerWidth;
    };
    return { fits: header.scrollWidth <= header.clientWidth + 1, labels: ["PAT", "BPM", "PAGE"].filter(shown), follow: document.querySelector('[data-testid="follow-playhead"]').getBoundingClientRect().right <= innerWidth };
  });
  check(bar.fits, "the top bar fits a window of 900 without scrolling");
  check(bar.labels.length === 3, `the top bar keeps PAT, BPM and PAGE (${bar.labels})`);
  check(bar.follow, "the follow switch is in sight");
  await screenshot(page, ctx, "top-bar-900x600");
  await page.close();

  // Contrast, with every track selected in turn: its name in its colour, its effects on and off.
  page = await openDemoSong(ctx, { width: 1280, height: 800 });
  await page.addScriptTag({ content: axeSource });
  const found = new Set();
  const tracks = await page.evaluate(() => window.quaroPage.tracks().length);
  for (let t = 0; t < tracks; ++t) {
    await selectTrack(page, t);
    for (const tab of ["Sound", "Effects"]) {
      await page.getByRole("tab", { name: tab }).click();
      await page.waitForTimeout(60);
      for (const p of await contrast(page)) found.add(`${tab}: ${p}`);
    }
  }
  for (const t of [9, 10]) {
    await selectTrack(page, t);
    for (const tab of ["Mixer", "Modulation"]) {
      await page.getByRole("tab", { name: tab }).click();
      await page.waitForTimeout(60);
      for (const p of await contrast(page)) found.add(`${tab}: ${p}`);
    }
  }
  const list = [...found];
  check(list.length === 0, `${list.length} texts below 4.5:1:\n    ${list.slice(0, 40).join("\n    ")}`);
}
