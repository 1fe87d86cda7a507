// What every view shows a user at the editor's default size: text of at
// least 11 px with a contrast of at least 4.5:1 (axe-core's check), targets
// of at least 20 px, truncated texts readable whole on hover, and sixteen
// tracks that fit or scroll visibly. The grid and the panel share the
// window through a splitter the user drags.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { check, openPage, screenshot } from "./harness.mjs";

export const name = "legibility: text size, contrast, targets, truncation, the splitter";

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve("axe-core/axe.min.js"), "utf8");

const TABS = ["Sound", "Mixer", "Modulation", "Samples", "Effects", "Randomise", "Export", "Presets", "Settings"];

/** Everything on screen that breaks a rule, as lines of text. */
async function problems(page) {
  const contrast = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ["color-contrast"], resultTypes: ["violations"] });
    return result.violations.flatMap((v) => v.nodes.map((n) => `contrast: ${n.target.join(" ")} ${n.any.map((a) => a.message).join("; ")}`));
  });
  const layout = await page.evaluate(() => {
    const out = [];
    const visible = (e) => {
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) return false;
      const s = getComputedStyle(e);
      return s.visibility !== "hidden" && s.display !== "none" && Number(s.opacity) > 0;
    };
    const describe = (e) => `${e.tagName.toLowerCase()}${e.dataset.testid ? `[data-testid=${e.dataset.testid}]` : ""} "${(e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 40)}"`;
    // Text of at least 11 px.
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const e = n.parentElement;
      if (!e || n.textContent.trim() === "" || !visible(e) || e.closest("[aria-hidden=true], svg, option")) continue;
      const size = parseFloat(getComputedStyle(e).fontSize);
      if (size < 10.95) out.push(`text ${size}px: ${describe(e)}`);
    }
    // Targets of at least 20 by 20 px: the control, or the label that holds it.
    for (const e of document.querySelectorAll("button, [role=slider], [role=tab], [role=separator], input, select, a[href]")) {
      if (!visible(e) || e.disabled) continue;
      const target = e.closest("label") ?? e;
      const r = target.getBoundingClientRect();
      if (r.width < 19.5 || r.height < 19.5) out.push(`target ${Math.round(r.width)}x${Math.round(r.height)}: ${describe(e)}`);
    }
    // A truncated text can be read whole on hover.
    for (const e of document.querySelectorAll("*")) {
      if (!visible(e) || e.children.length > 0 || e.scrollWidth <= e.clientWidth + 1) continue;
      if (getComputedStyle(e).textOverflow !== "ellipsis") continue;
      const text = e.textContent.trim();
      const holder = e.closest("[title]");
      if (text !== "" && !(holder && holder.getAttribute("title").includes(text))) out.push(`truncated without its whole text on hover: ${describe(e)}`);
    }
    // Whatever scrolls shows its bar: nothing scrolls hidden.
    for (const e of document.querySelectorAll("*")) {
      if (!visible(e)) continue;
      const st = getComputedStyle(e);
      const bars = { y: e.offsetWidth - e.clientWidth - parseFloat(st.borderLeftWidth) - parseFloat(st.borderRightWidth), x: e.offsetHeight - e.clientHeight - parseFloat(st.borderTopWidth) - parseFloat(st.borderBottomWidth) };
      if (["auto", "scroll"].includes(st.overflowY) && e.scrollHeight > e.clientHeight + 1 && bars.y < 4) out.push(`scrolls with no bar: ${describe(e)}`);
      if (["auto", "scroll"].includes(st.overflowX) && e.scrollWidth > e.clientWidth + 1 && bars.x < 4) out.push(`scrolls sideways with no bar: ${describe(e)}`);
      if (st.overflowY === "hidden" && e.scrollHeight > e.clientHeight + 4 && e !== document.body && e.tagName !== "HTML" && getComputedStyle(e).textOverflow !== "ellipsis" && e.children.length > 0 && !e.closest("[data-step-cell]"))
        out.push(`cut off below: ${describe(e)}`);
    }
    return out;
  });
  return [...contrast, ...layout];
}

export async function run(ctx) {
  const page = await openPage(ctx);
  await page.addScriptTag({ content: axeSource });

  // Sixteen drum tracks, with long names.
  await page.evaluate(async () => {
    const bridge = window.quaroFakeBridge;
    while (window.quaroPage.tracks().length < 17) await bridge.call(10, { machineType: "DaisySPSnare" });
    await bridge.call(56, { trackIndex: 2, name: "A snare with a name far too long for its row" });
  });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="step-row"]').length === 16);

  const found = [];
  for (const tab of TABS) {
    await page.getByRole("tab", { name: tab }).click();
    await page.waitForTimeout(150);
    for (const p of await problems(page)) found.push(`${tab}: ${p}`);
  }
  await page.getByRole("tab", { name: "Sound" }).click();
  const unique = [...new Set(found)];
  check(unique.length === 0, `${unique.length} problems:\n    ${unique.slice(0, 60).join("\n    ")}`);

  // A scroll bar's thumb stands out from its track (3:1, as any part of a control must).
  const bar = await page.evaluate(() => {
    const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
    const colour = (selector) => {
      const rule = rules.find((r) => r.selectorText === selector);
      if (rule === undefined) return null;
      const probe = document.createElement("div");
      // A shorthand holding var() leaves its longhands empty: read the shorthand's text.
      probe.style.color = rule.style.backgroundColor || rule.style.getPropertyValue("background");
      document.body.append(probe);
      const rgb = getComputedStyle(probe).color.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
      probe.remove();
      return rgb;
    };
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [thumb, track] = [colour("::-webkit-scrollbar-thumb"), colour("::-webkit-scrollbar-track")];
    if (thumb === null || track === null) return 0;
    const [a, b] = [luminance(thumb), luminance(track)];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  });
  check(bar >= 3, `the scroll bar's thumb stands out from its track (${bar.toFixed(2)}:1)`);

  // The sixteen tracks scroll visibly, and the last one can be reached.
  const space = page.getByTestId("track-space");
  const scroll = await space.evaluate((e) => ({ over: e.scrollHeight > e.clientHeight, bar: e.offsetWidth - e.clientWidth }));
  check(!scroll.over || scroll.bar >= 6, `the tracks scroll with a visible bar (${JSON.stringify(scroll)})`);
  const last = page.locator('[data-testid="track-row"][data-track-index="16"]');
  await last.scrollIntoViewIfNeeded();
  const lastBox = await last.boundingBox();
  const spaceBox = await space.boundingBox();
  check(lastBox.y >= spaceBox.y && lastBox.y + lastBox.height <= spaceBox.y + spaceBox.height + 1, "the last track scrolls into sight");
  await screenshot(page, ctx, "legibility-16-tracks");

  // The splitter gives the sound panel more of the window, then less; a double-click resets it.
  const lower = page.getByTestId("lower-panel");
  const splitter = page.getByTestId("splitter");
  const before = (await lower.boundingBox()).height;
  const knobs = () => page.locator('[data-testid="parameter-panel"] [role="slider"]').evaluateAll((els) => {
    const panel = document.querySelector('[data-testid="parameter-panel"]').getBoundingClientRect();
    return els.filter((e) => { const r = e.getBoundingClientRect(); return r.top >= panel.top && r.bottom <= panel.bottom; }).length;
  });
  const knobsBefore = await knobs();
  const b = await splitter.boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 - 200, { steps: 10 });
  await page.mouse.up();
  const grown = (await lower.boundingBox()).height;
  check(Math.abs(grown - before - 200) < 4, `the panel grew with the drag (${before} -> ${grown})`);
  check((await knobs()) > knobsBefore, `more knobs show whole (${knobsBefore} -> ${await knobs()})`);
  await screenshot(page, ctx, "legibility-splitter");
  await splitter.focus();
  await page.keyboard.press("ArrowDown");
  check((await lower.boundingBox()).height < grown - 10, "the arrow down gives the tracks room back");
  await splitter.dblclick();
  check(Math.abs((await lower.boundingBox()).height - before) < 2, "a double-click resets the split");
}
