// A user maps macro 1 onto the kick's Decay and LFO 2 onto its Pitch with
// the mouse, then turns the macro: each knob shows the mapping's reach as a
// ring in the source's colour and the value it plays now as a dot moving on
// it, names the sources unlike the lock mark, and the mapping list writes
// each amount beside its bar. The test checks what the page draws.
import { check, drag, openPage, screenshot, settle } from "./harness.mjs";

export const name = "modulation where it acts: reach, live value, marks, amounts";

const tab = (page, label) => page.getByRole("tab", { name: label });
const ring = (page, id) =>
  page.getByTestId(`param-${id}`).locator('[data-testid="modulation-range"]').evaluateAll((rs) => rs.map((r) => [Number(r.dataset.from), Number(r.dataset.to), r.getAttribute("stroke")]));
const dot = async (page, id) => Number(await page.getByTestId(`param-${id}`).locator("[data-modulated]").getAttribute("data-position"));

/** Arms a source in the Modulation tab, clicks a parameter's target in the Sound panel, and leaves the mapping mode. */
async function mapWithTheMouse(page, source, paramId) {
  await tab(page, "Modulation").click();
  await page.getByRole("button", { name: `Map ${source}` }).click();
  const target = page.locator(`[data-testid="map-target"][data-param-id="${paramId}"]`);
  await target.scrollIntoViewIfNeeded();
  await target.click();
  await settle(page);
  await page.getByTestId("modulation-bar").getByRole("button", { name: "Done" }).click();
}

export async function run(ctx) {
  const page = await openPage(ctx);
  await mapWithTheMouse(page, "Macro 1", "kick_decay");
  await mapWithTheMouse(page, "LFO 2", "kick_pitch");

  // The new mappings start at half the travel: Decay's reaches from its value up by half.
  const decay = await ring(page, "kick_decay");
  check(decay.length === 1 && Math.abs(decay[0][1] - decay[0][0] - 0.5) < 0.002, `Decay's ring reaches half the travel (${JSON.stringify(decay)})`);
  const pitch = await ring(page, "kick_pitch");
  check(pitch.length === 1 && pitch[0][2] !== decay[0][2], `Pitch has a ring of its own colour (${JSON.stringify(pitch)})`);
  const marks = async (id) => page.locator(`[data-testid="modulation-marks"][data-param-id="${id}"]`).textContent();
  check((await marks("kick_decay")) === "M1" && (await marks("kick_pitch")) === "∿2", `the knobs name their sources (${await marks("kick_decay")}, ${await marks("kick_pitch")})`);
  const lock = await page.getByTestId("param-kick_decay").locator("..").getByRole("button", { name: "Lock Decay" }).boundingBox();
  const mark = await page.locator('[data-testid="modulation-marks"][data-param-id="kick_decay"]').boundingBox();
  check(mark.y > lock.y + lock.height, "the source marks sit under the knob, away from the lock at its corner");

  // Turning macro 1 with the mouse moves the value Decay plays, along its ring.
  const before = await dot(page, "kick_decay");
  await tab(page, "Modulation").click();
  await drag(page, page.getByTestId("macro-0").getByRole("slider"), -60, { steps: 12 });
  await settle(page);
  await tab(page, "Sound").click();
  const after = await dot(page, "kick_decay");
  check(after > before + 0.1 && after <= decay[0][1] + 1e-3, `the live dot moved up the ring (${before} -> ${after}, ring to ${decay[0][1]})`);
  check((await page.getByTestId("param-kick_decay-live").textContent()).endsWith(" ms"), "the value played now is written under the knob");

  // The LFO's dot moves on its own while the song plays.
  await page.getByTestId("play").click();
  const seen = new Set();
  for (let i = 0; i < 30 && seen.size < 3; ++i) {
    seen.add(await dot(page, "kick_pitch"));
    await page.waitForTimeout(60);
  }
  await page.getByTestId("play").click();
  check(seen.size >= 3, `the LFO moves Pitch's live value (${[...seen]})`);
  await page.getByTestId("param-kick_decay").scrollIntoViewIfNeeded();
  await screenshot(page, ctx, "modulation-rings");

  // The mapping list: each amount stands beside its bar.
  await tab(page, "Modulation").click();
  for (const row of await page.getByTestId("mapping-row").all()) {
    const bar = await row.getByTestId("mapping-amount").boundingBox();
    const text = await row.getByTestId("mapping-amount-text").boundingBox();
    check(text.x >= bar.x + bar.width || text.x + text.width <= bar.x, `the amount is written beside its bar (${JSON.stringify({ bar, text })})`);
  }
  await screenshot(page, ctx, "modulation-amounts");
  check((await page.getByTestId("toast").count()) === 0, "no error was shown");
}
