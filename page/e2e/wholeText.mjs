// Every text a musician reads on the Sound, Mixer, Modulation and Effects
// tabs shows whole at the editor's usual sizes, for every track of the demo
// song and every effect of its chains: no box that hides what overflows it
// is narrower or shorter than its text, and what stands over a knob (a
// step's own value, a mapping's amount) covers none of the knob's words.
import { check, openDemoSong, screenshot } from "./harness.mjs";

export const name = "whole texts: every label and value of the demo song at 1280 × 800 and 1600 × 1000";

const SIZES = [
  { width: 1280, height: 800 },
  { width: 1600, height: 1000 },
];

/** The texts cut by a box that hides its overflow, and the overlays that cover a knob's words. */
function cutTexts(page) {
  return page.evaluate(() => {
    const out = [];
    const describe = (e) => `${e.closest("[data-testid]")?.dataset.testid ?? e.tagName.toLowerCase()} "${e.textContent.trim().slice(0, 40)}"`;
    const hides = (s) => ["hidden", "clip"].includes(s.overflowX) || ["hidden", "clip"].includes(s.overflowY) || s.textOverflow === "ellipsis" || s.webkitLineClamp !== "none";
    const tab = document.querySelector('[data-testid="lower-panel"]');
    for (const e of tab.querySelectorAll("*")) {
      const texts = [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
      if (texts.length === 0 || e.closest("svg, select, option, [aria-hidden=true]")) continue;
      const style = getComputedStyle(e);
      // A text for assistive tools alone (a box of a pixel) is not shown to be cut.
      if (style.display === "none" || style.visibility === "hidden" || e.getClientRects().length === 0 || e.getBoundingClientRect().width <= 1) continue;
      // Where the text is laid out, whether it shows or not.
      const range = document.createRange();
      range.setStartBefore(texts[0]);
      range.setEndAfter(texts.at(-1));
      const text = range.getBoundingClientRect();
      if (text.width === 0) continue;
      // Up to the nearest area that scrolls (which lets the rest be reached), any box that hides overflow must hold it.
      for (let box = e; box !== null && box !== document.body; box = box.parentElement) {
        const s = getComputedStyle(box);
        if (["auto", "scroll"].includes(s.overflowX) || ["auto", "scroll"].includes(s.overflowY)) break;
        if (!hides(s)) continue;
        const r = box.getBoundingClientRect();
        const wide = text.left < r.left - 1 || text.right > r.right + 1 || (box === e && e.scrollWidth > e.clientWidth + 1);
        const tall = text.top < r.top - 1 || text.bottom > r.bottom + 1 || (box === e && e.scrollHeight > e.clientHeight + 1);
        if (wide || tall) {
          out.push(`cut ${wide ? "across" : "below"}: ${describe(e)}`);
          break;
        }
      }
    }
    // A step's value and a mapping's amount stand over the dial, clear of the knob's words.
    for (const over of tab.querySelectorAll('[data-testid="step-value"], [data-testid="map-amount"]')) {
      const cell = over.closest(".group");
      const o = over.getBoundingClientRect();
      for (const word of cell?.querySelectorAll('[data-testid^="param-"] span') ?? []) {
        if (word.children.length > 0 || word.textContent.trim() === "") continue;
        const w = word.getBoundingClientRect();
        if (o.left < w.right - 1 && o.right > w.left + 1 && o.top < w.bottom - 1 && o.bottom > w.top + 1) out.push(`${describe(over)} covers "${word.textContent.trim()}"`);
      }
    }
    return out;
  });
}

async function selectTrack(page, index) {
  const row = page.locator(`[data-testid="track-row"][data-track-index="${index}"] [data-testid="track-name"]`);
  await row.scrollIntoViewIfNeeded();
  await row.click();
  await page.waitForFunction((i) => document.querySelector('[data-testid="parameter-panel"]')?.dataset.trackIndex === String(i) || !document.querySelector('[data-testid="parameter-panel"]'), index);
}

export async function run(ctx) {
  const found = new Set();
  for (const size of SIZES) {
    const page = await openDemoSong(ctx, size);
    const at = `${size.width}x${size.height}`;
    const note = async (where) => {
      for (const p of await cutTexts(page)) found.add(`${at} ${where}: ${p}`);
    };
    const tracks = await page.evaluate(() => window.quaroPage.tracks().length);
    for (let t = 0; t < tracks; ++t) {
      const name = (await page.evaluate((i) => window.quaroPage.tracks()[i].name, t)) || `track ${t}`;
      await page.getByRole("tab", { name: "Sound" }).click();
      await selectTrack(page, t);
      await note(`Sound of ${name}`);
      // The first step of the track's page that has a value of its own: Alt-click moves the cursor onto it.
      const withValue = page.locator(`[data-step-cell][data-track-index="${t}"]:has([data-step-values])`).first();
      if ((await withValue.count()) > 0) {
        await withValue.click({ modifiers: ["Alt"] });
        await page.waitForTimeout(60);
        await note(`Sound of ${name}, a step with values`);
      }
      await page.getByRole("tab", { name: "Effects" }).click();
      const slots = page.locator('[data-testid="effect-slot"]');
      const count = await slots.count();
      for (let i = 0; i < count; ++i) {
        const slot = slots.nth(i);
        await slot.click({ position: { x: 10, y: 10 } });
        await page.waitForTimeout(40);
        await note(`Effects of ${name}, ${await slot.getAttribute("data-effect")}`);
      }
    }
    await page.getByRole("tab", { name: "Mixer" }).click();
    await page.waitForTimeout(100);
    await note("Mixer");
    await screenshot(page, ctx, `whole-text-mixer-${at}`);
    await page.getByRole("tab", { name: "Modulation" }).click();
    const sources = page.locator('[data-testid="macro-card"], [data-testid="lfo-card"]');
    for (let i = 0; i < (await sources.count()); ++i) {
      await sources.nth(i).dispatchEvent("pointerdown");
      await page.waitForTimeout(30);
      await note(`Modulation, source ${i + 1}`);
    }
    await screenshot(page, ctx, `whole-text-modulation-${at}`);
    // The macro's amounts over the knobs it moves, in the mapping mode.
    await page.getByRole("button", { name: "Map Dub" }).click();
    await page.getByTestId("modulation-bar").waitFor();
    for (const t of [13, 15]) {
      await selectTrack(page, t);
      await note(`Sound of track ${t} in the mapping mode`);
    }
    await screenshot(page, ctx, `whole-text-mapping-${at}`);
  }
  // One line per fault, with the first place it was seen.
  const faults = new Map();
  for (const line of found) {
    const fault = line.slice(line.indexOf(": ") + 2);
    if (!faults.has(fault)) faults.set(fault, line);
  }
  const list = [...faults.values()];
  check(list.length === 0, `${list.length} texts are not whole:\n    ${list.slice(0, 80).join("\n    ")}`);
}
