// A user moves a mapping to another macro, to another parameter and, when
// the engine refuses, sees it stay where it was; then the stored theme and
// window scale show on the page from its start and follow the settings.
import { callCount, callsSince, check, openPage, screenshot, settle } from "./harness.mjs";

export const name = "move a mapping; the theme and window scale";

const Code = {
  ADD_MACRO_MAPPING: 24, REMOVE_MACRO_MAPPING: 25, ADD_LFO_MAPPING: 126, REMOVE_LFO_MAPPING: 127, SET_LFO_MAPPING_BIPOLAR: 125,
  RECORD_MINIMAL_UNDO: 95, GET_THEME_PREFERENCES: 113, SET_THEME_PREFERENCES: 114,
};
const LIMIT = "Maximum modulation slots reached (128). Remove existing mappings to add more.";
const of = (calls, code) => calls.filter((c) => c.code === code).map((c) => c.payload);
const codes = (calls) => calls.map((c) => c.code);
const tab = (page, label) => page.getByRole("tab", { name: label });
const json = (v) => JSON.stringify(v);

/** Maps a source onto a parameter of the selected track through the mapping mode. */
async function mapOnto(page, source, paramId) {
  await tab(page, "Modulation").click();
  await page.getByRole("button", { name: `Map ${source}` }).click();
  await page.locator(`[data-testid="map-target"][data-param-id="${paramId}"]`).click();
  await page.getByRole("button", { name: "Done" }).click();
  await tab(page, "Modulation").click();
}

async function moveMappings(ctx) {
  const page = await openPage(ctx);
  await mapOnto(page, "Macro 1", "kick_decay");
  await settle(page);
  const row = (paramId) => page.locator(`[data-testid="mapping-row"][data-param-id="${paramId}"]`);
  check((await row("kick_decay").count()) === 1, "macro 1 maps Decay");

  // To another macro: a remove, an add with the same range, one undo step; the list follows it.
  let mark = await callCount(page);
  await row("kick_decay").getByRole("button", { name: /^Move / }).click();
  await page.getByLabel("Move to source").selectOption({ label: "Macro 3" });
  await settle(page);
  let calls = await callsSince(page, mark);
  check(json(codes(calls)) === json([Code.REMOVE_MACRO_MAPPING, Code.ADD_MACRO_MAPPING, Code.RECORD_MINIMAL_UNDO]), `a move is a remove, an add and one undo step (${json(calls)})`);
  check(json(of(calls, Code.ADD_MACRO_MAPPING)) === json([{ macroIndex: 2, trackId: "track1", paramId: "kick_decay", range: 0.5 }]), `the add keeps the range (${json(calls)})`);
  check(of(calls, Code.RECORD_MINIMAL_UNDO)[0].type === "macro_mapping_move_source", "the undo step is a move of the source");
  check((await page.getByTestId("mapping-list").getAttribute("data-source")) === "macro:2", "the list follows the mapping to macro 3");
  check(Number(await row("kick_decay").getByTestId("mapping-amount").getAttribute("data-value")) === 0.5, "macro 3 shows the range");

  // To another parameter, on another track.
  await row("kick_decay").getByRole("button", { name: /^Move / }).click();
  const targets = page.getByLabel("Move to parameter");
  const other = await targets.evaluate((el) => [...el.options].find((o) => !o.disabled && o.value.startsWith("track2"))?.value);
  check(other !== undefined, "the parameters of another track are offered");
  const [newTrack, newParam] = other.split("\u0000");
  mark = await callCount(page);
  await targets.selectOption({ value: other });
  await settle(page);
  calls = await callsSince(page, mark);
  check(json(of(calls, Code.REMOVE_MACRO_MAPPING)) === json([{ macroIndex: 2, trackId: "track1", paramId: "kick_decay" }]), `the old target was unmapped (${json(calls)})`);
  check(json(of(calls, Code.ADD_MACRO_MAPPING)) === json([{ macroIndex: 2, trackId: newTrack, paramId: newParam, range: 0.5 }]), `the new one mapped (${json(calls)})`);
  check(json(of(calls, Code.RECORD_MINIMAL_UNDO)) === json([{ type: "macro_mapping_move_destination", description: "Move Mapping", macroIndex: 2, oldTrackId: "track1", oldParamId: "kick_decay", newTrackId: newTrack, newParamId: newParam, range: 0.5 }]), "one undo step for the move");
  check((await row("kick_decay").count()) === 0 && (await row(newParam).count()) === 1, "the list shows the mapping at its new parameter");

  // A bipolar LFO mapping whose move the engine refuses stays where it was, with its polarity.
  await mapOnto(page, "LFO 2", "kick_pitch");
  await page.locator('[data-testid="lfo-card"][data-index="1"]').click();
  await row("kick_pitch").getByRole("button", { name: /^Bipolar / }).click();
  await settle(page);
  await page.evaluate((text) => {
    const fake = window.quaroFakeBridge;
    const call = fake.call.bind(fake);
    fake.call = (code, payload) => {
      if (code !== 126 || payload?.lfoIndex !== 5) return call(code, payload);
      fake.calls.push({ code, payload });
      return Promise.resolve(`ERROR: ${text}`);
    };
  }, LIMIT);
  mark = await callCount(page);
  await row("kick_pitch").getByRole("button", { name: /^Move / }).click();
  await screenshot(page, ctx, "mapping-move");
  await page.getByLabel("Move to source").selectOption({ label: "LFO 6" });
  await settle(page);
  calls = await callsSince(page, mark);
  check(json(of(calls, Code.ADD_LFO_MAPPING)) === json([
    { lfoIndex: 5, trackId: "track1", paramId: "kick_pitch", depth: 0.5, bipolar: true },
    { lfoIndex: 1, trackId: "track1", paramId: "kick_pitch", depth: 0.5, bipolar: true },
  ]), `the refused add was followed by the old mapping's (${json(calls)})`);
  check(of(calls, Code.RECORD_MINIMAL_UNDO).length === 0, "a refused move records no undo step");
  const alert = page.getByRole("alertdialog", { name: "Modulation Limit Reached" });
  check((await alert.textContent()).includes(LIMIT), "the alert shows the engine's words");
  check((await page.getByTestId("toast").allTextContents()).some((t) => t.includes("The mapping stays on LFO 2")), "a toast says the mapping stayed");
  await alert.getByText("OK").click();
  check((await page.getByTestId("mapping-list").getAttribute("data-source")) === "lfo:1", "the list stays on LFO 2");
  check((await row("kick_pitch").getByRole("button", { name: /^Bipolar / }).getAttribute("aria-pressed")) === "true", "the mapping is back, still bipolar");
}

/** The height of the play button, which the scale grows and shrinks. */
const playHeight = async (page) => (await page.getByTestId("play").boundingBox()).height;
const rootLook = (page) =>
  page.evaluate(() => {
    const r = document.documentElement;
    const cs = getComputedStyle(r);
    return { theme: r.dataset.theme, zoom: cs.zoom, panel: cs.getPropertyValue("--color-panel-900").trim(), body: getComputedStyle(document.body).backgroundColor };
  });
/** The perceived lightness of an "rgb(r, g, b)" colour, 0..255. */
const light = (rgb) => {
  const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).map(Number);
  return 0.299 * r + 0.587 * g + 0.114 * b;
};

async function themeAndScale(ctx) {
  const page = await openPage(ctx);
  await settle(page);
  const plain = await rootLook(page);
  check(plain.theme === "dark" && plain.zoom === "1" && light(plain.body) < 40, `the default theme keeps the dark look (${json(plain)})`);
  const plainHeight = await playHeight(page);

  // A stored pale theme at 125%, in a window with room for it: shown from the start.
  await page.setViewportSize({ width: 1225, height: 1000 });
  await page.addInitScript(() => {
    let fake;
    Object.defineProperty(window, "quaroFakeBridge", {
      configurable: true,
      get: () => fake,
      set: (f) => {
        fake = f;
        f.handle(113, JSON.stringify({ primaryColor: "#f2ede4", accentColor: "#d04a2a", uiScale: 1.25 }, null, 2));
      },
    });
  });
  await page.reload();
  await page.waitForFunction(() => window.quaroPage?.ready === true && document.documentElement.dataset.theme === "light", null, { timeout: 10_000 });
  const pale = await rootLook(page);
  check(pale.zoom === "1.25" && light(pale.body) > 200, `the stored pale theme and scale show at the start (${json(pale)})`);
  const grown = await playHeight(page);
  check(Math.abs(grown / plainHeight - 1.25) < 0.05, `the page is drawn at 125% (${plainHeight} → ${grown})`);
  // The last of the lower tabs is inside the window: nothing was cut off.
  const fits = async () => {
    const b = await tab(page, "Settings").boundingBox();
    return b.x + b.width <= page.viewportSize().width;
  };
  check(await fits(), "the scaled page fits the window's width");
  // A menu opens at its button, as drawn, though boxes and styles count pixels differently under the scale.
  const menuButton = page.getByRole("button", { name: "Track 2 menu" });
  await menuButton.click();
  const menu = page.getByRole("dialog", { name: /actions$/ });
  const [bb, mb] = [await menuButton.boundingBox(), await menu.boundingBox()];
  check(Math.abs(mb.y - (bb.y + bb.height + 4)) < 3 && Math.abs(mb.x - bb.x) < 3, `the menu opens below its button (${json(bb)} ${json(mb)})`);
  await screenshot(page, ctx, "theme-light");
  await page.keyboard.press("Escape");
  // In the smallest window there is no room to grow: the page keeps its size and fits.
  await page.setViewportSize({ width: 980, height: 800 });
  await page.waitForFunction(() => getComputedStyle(document.documentElement).zoom === "1", null, { timeout: 2000 });
  check(Math.abs((await playHeight(page)) - plainHeight) < 0.5 && (await fits()), "at the smallest window the page is drawn at 100%");
  await page.setViewportSize({ width: 1225, height: 1000 });

  // The settings change it: scale first, then a dark green primary colour.
  await tab(page, "Settings").click();
  const mark = await callCount(page);
  await page.getByTestId("ui-scale").selectOption("1");
  await settle(page);
  check((await rootLook(page)).zoom === "1", "the scale follows the settings");
  await page.getByLabel("Primary colour", { exact: true }).fill("#1f3a2c");
  await settle(page);
  const calls = await callsSince(page, mark);
  check(json(of(calls, Code.SET_THEME_PREFERENCES)) === json([{ primaryColor: "", accentColor: "", uiScale: 1 }, { primaryColor: "#1f3a2c", accentColor: "" }]), `the changes were stored (${json(calls)})`);
  const green = await rootLook(page);
  const [r, g, b] = green.body.match(/\d+/g).map(Number);
  check(green.theme === "dark" && light(green.body) < 60 && g > r && g > b, `a dark green theme (${json(green)})`);
  check(Math.abs((await playHeight(page)) - plainHeight) < 0.5, "back at 100%");
  await page.setViewportSize({ width: 980, height: 800 });
  await tab(page, "Sound").click();
  await screenshot(page, ctx, "theme-green");
}

export async function run(ctx) {
  await moveMappings(ctx);
  await themeAndScale(ctx);
}
