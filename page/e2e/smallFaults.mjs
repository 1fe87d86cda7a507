// Small faults of the look and of the keyboard, each seen where a user meets
// it: a track selected without a mouse, the LFO's live dot beside its shape's
// name, the count fields without spin arrows over their digits.
import { check, openPage, screenshot, settle } from "./harness.mjs";

export const name = "small faults: tracks by keyboard, LFO dot, count fields";

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

export async function run(ctx) {
  const page = await openPage(ctx);

  // Tab reaches the tracks; Enter selects the one that has the focus.
  const snare = page.getByTestId("track-row").nth(2);
  await page.getByTestId("track-row").nth(1).focus();
  await page.keyboard.press("Tab");
  let reached = false;
  for (let i = 0; i < 12 && !reached; i++) {
    reached = await snare.evaluate((el) => el === document.activeElement);
    if (!reached) await page.keyboard.press("Tab");
  }
  check(reached, "Tab reaches the next track");
  await page.keyboard.press("Enter");
  await settle(page);
  check((await snare.getAttribute("aria-selected")) === "true", "Enter on a track selects it");
  check((await page.getByTestId("parameter-panel").getAttribute("data-track-index")) === "2", "the sound panel shows the track selected by keyboard");

  // The LFO's dot moves along its strip; the shape's name stands elsewhere.
  await page.getByRole("tab", { name: "Modulation" }).click();
  const card = page.getByTestId("lfo-card").first();
  const strip = await card.getByTestId("lfo-0-position").boundingBox();
  const label = await card.getByTestId("lfo-0-waveform").boundingBox();
  check(label !== null && strip !== null && !overlap(label, strip), `the waveform's name is not under the live strip (${JSON.stringify({ label, strip })})`);

  // The count fields, looked at in the screenshot: their digits stand clear.
  await page.getByRole("tab", { name: "Export" }).click();
  const loops = page.getByRole("spinbutton", { name: "Loops" });
  await loops.fill("64");
  await loops.press("ArrowUp");
  check((await loops.inputValue()) === "64", "the arrow key still counts, up to the field's most");
  await loops.press("ArrowDown");
  check((await loops.inputValue()) === "63", "the arrow key counts down");
  await loops.hover();
  await screenshot(page, ctx, "export-count-fields");
}
