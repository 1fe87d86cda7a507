// A user reorders the kick's effects by drag, switches its compressor on and
// watches the gain reduction, randomises two parameters inside ranges,
// bounces stems with progress and a seam warning, and exports a MIDI file.
// The test checks the calls the fake bridge recorded and what the page shows.
import { callCount, callsSince, check, openPage, screenshot, settle } from "./harness.mjs";

export const name = "effects, randomiser, bounce and MIDI export";

const Code = {
  SET_TRACK_PARAMETER: 20,
  SET_TRACK_EFFECT_ORDER: 67,
  RANDOMIZE_PARAMETERS_WITH_RANGES: 84,
  RECORD_MINIMAL_UNDO: 95,
  EXPORT_MIDI: 175,
  REVEAL_SAMPLES_FOLDER: 160,
  START_AUDIO_BOUNCE: 230,
};

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const of = (calls, code) => calls.filter((c) => c.code === code).map((c) => c.payload);
const chainOf = (page, track) =>
  page.locator(`[data-testid="effect-chain"][data-track-index="${track}"] [data-testid="effect-slot"]`).evaluateAll((els) => els.map((e) => e.dataset.effect));

export async function run(ctx) {
  const page = await openPage(ctx);
  await page.locator(`[data-testid="track-row"]`).nth(1).getByText("Kick", { exact: true }).click();
  await page.getByRole("tab", { name: "Effects" }).click();
  const kick = page.locator('[data-testid="effect-chain"][data-track-index="1"]');
  await kick.locator('[data-testid="effect-slot"]').nth(5).waitFor();
  check(same(await chainOf(page, 1), ["Filter", "Delay", "Reverb", "Distortion", "Amplifier", "Compressor"]), "the kick shows its chain in the engine's order");
  check(!(await chainOf(page, 0)).includes("Amplifier"), "the master chain has no amplifier");

  // Drag the compressor onto the filter: it runs first.
  let mark = await callCount(page);
  await kick.locator('[data-effect="Compressor"]').dragTo(kick.locator('[data-effect="Filter"]'));
  await settle(page);
  let calls = await callsSince(page, mark);
  const reordered = ["Compressor", "Filter", "Delay", "Reverb", "Distortion", "Amplifier"];
  check(same(of(calls, Code.SET_TRACK_EFFECT_ORDER), [{ trackIndex: 1, order: reordered }]), `one reorder call with the new order (${JSON.stringify(calls)})`);
  check(of(calls, Code.RECORD_MINIMAL_UNDO).some((p) => p.type === "effect_reorder" && same(p.newOrder, reordered)), "the reorder is recorded for undo");
  check(same(await chainOf(page, 1), reordered), "the chain shows the new order");

  // Switch the compressor on; the meter shows its gain reduction.
  mark = await callCount(page);
  const comp = kick.locator('[data-effect="Compressor"]');
  await comp.getByRole("button", { name: "Comp on" }).click();
  await settle(page);
  calls = await callsSince(page, mark);
  check(of(calls, Code.SET_TRACK_PARAMETER).some((p) => p.trackIndex === 1 && p.paramId === "compressor_enabled" && p.value === 1), "the compressor's switch was sent");
  check((await comp.getByRole("button", { name: "Comp on" }).getAttribute("aria-pressed")) === "true", "the compressor shows on");
  await page.waitForFunction(() => {
    const el = document.querySelector('[data-testid="effect-chain"][data-track-index="1"] [data-effect="Compressor"] [data-testid="gain-reduction"]');
    return el !== null && parseFloat(el.textContent) < -1;
  }, null, { timeout: 3000 });
  await screenshot(page, ctx, "fx-effects");

  // Undo takes back the switch, then the reorder.
  await page.keyboard.press("Control+z");
  await page
    .waitForFunction(() => document.querySelector('[data-effect="Compressor"] button[aria-label="Comp on"]')?.getAttribute("aria-pressed") === "false", null, { timeout: 3000 })
    .catch(() => check(false, "undo did not switch the compressor off"));
  await page.keyboard.press("Control+z");
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-testid="effect-chain"][data-track-index="1"] [data-testid="effect-slot"]')][0]?.dataset.effect === "Filter",
    null,
    { timeout: 3000 },
  ).catch(() => check(false, "undo did not restore the effect order"));

  // The EQ has its own switch in the filter's slot.
  mark = await callCount(page);
  await kick.locator('[data-effect="Filter"]').getByRole("button", { name: "EQ on" }).click();
  await settle(page);
  calls = await callsSince(page, mark);
  check(same(of(calls, Code.SET_TRACK_PARAMETER), [{ trackIndex: 1, paramId: "eq_enabled", value: 1 }]), `the EQ switch was sent (${JSON.stringify(calls)})`);

  // Randomise two parameters inside ranges.
  await page.getByRole("tab", { name: "Randomise" }).click();
  await page.getByRole("checkbox", { name: "Randomise Pitch" }).check();
  await page.getByRole("checkbox", { name: "Randomise Grit" }).check();
  await page.getByRole("spinbutton", { name: "Pitch from" }).fill("40");
  await page.getByRole("spinbutton", { name: "Pitch to" }).fill("60");
  await page.getByRole("radio", { name: "All" }).click();
  const stepsBefore = await page.evaluate(() => window.quaroPage.steps(1).join());
  mark = await callCount(page);
  await page.getByTestId("randomise-ranges").click();
  await settle(page);
  calls = await callsSince(page, mark);
  const ranged = of(calls, Code.RANDOMIZE_PARAMETERS_WITH_RANGES);
  check(
    same(ranged, [{ trackIndex: 1, mode: "all", ranges: [{ paramId: "kick_pitch", minValue: 40, maxValue: 60 }, { paramId: "kick_grit", minValue: 0, maxValue: 1 }] }]),
    `the ranged randomise call (${JSON.stringify(ranged)})`,
  );
  await page
    .waitForFunction((before) => window.quaroPage.steps(1).join() !== before, stepsBefore, { timeout: 3000 })
    .catch(() => check(false, "the kick's steps did not change after randomising everything"));
  await screenshot(page, ctx, "fx-randomise");

  // Bounce the kick and the snare as stems.
  await page.getByRole("tab", { name: "Export" }).click();
  await page.getByTestId("open-bounce").click();
  const dialog = page.getByTestId("bounce-dialog");
  await dialog.getByRole("radio", { name: "Stems" }).click();
  await dialog.getByRole("checkbox", { name: "Hat" }).uncheck();
  await dialog.getByRole("checkbox", { name: "Clap" }).uncheck();
  // Every track of the kit is 16 steps long: the song's cycle is one bar.
  const bars = dialog.getByRole("spinbutton", { name: "Bars" });
  check((await bars.inputValue()) === "1" && (await bars.getAttribute("title")).includes("every 1 bar"), `the bars cover the song's cycle (${await bars.inputValue()})`);
  await bars.fill("8");
  mark = await callCount(page);
  await dialog.getByTestId("start-bounce").click();
  await page.waitForFunction(() => {
    const bar = document.querySelector('[role="progressbar"][aria-label="Bounce progress"]');
    const v = Number(bar?.getAttribute("aria-valuenow"));
    return v > 0 && v < 100;
  }, null, { timeout: 3000 }).catch(() => check(false, "the progress bar never showed a bounce under way"));
  await screenshot(page, ctx, "fx-bounce-running");
  await dialog.getByTestId("bounce-file").first().waitFor({ timeout: 5000 });
  calls = await callsSince(page, mark);
  check(same(of(calls, Code.START_AUDIO_BOUNCE), [{ patternIndex: 0, numBars: 8, mode: "stems", trackIndices: [1, 2] }]), `the bounce request (${JSON.stringify(of(calls, Code.START_AUDIO_BOUNCE))})`);
  const files = await dialog.getByTestId("bounce-file").allTextContents();
  check(files.length === 2 && files[0].includes("Kick") && files[1].includes("Snare"), `one file per chosen track (${files})`);
  check((await dialog.getByTestId("seam-warning").count()) === 1, "the seam warning is shown");
  check((await dialog.getByTestId("bounce-percent").textContent()) === "100%", "the progress bar is full");
  const bounceFolder = dialog.getByTestId("bounce-folder");
  mark = await callCount(page);
  await bounceFolder.getByRole("button", { name: "Show folder" }).click();
  await settle(page);
  calls = await callsSince(page, mark);
  check(same(of(calls, Code.REVEAL_SAMPLES_FOLDER), [{ path: (await bounceFolder.getAttribute("data-folder")) }]), `Show folder opens the bounce folder (${JSON.stringify(calls)})`);
  await screenshot(page, ctx, "fx-bounce-done");
  await dialog.getByRole("button", { name: "Close" }).click();
  check((await dialog.count()) === 0, "the dialog closes");

  // Export pattern 1 as MIDI, twice looped.
  await page.getByRole("spinbutton", { name: "Loops" }).fill("2");
  await page.getByRole("combobox", { name: "MIDI pattern" }).selectOption("0");
  await page.getByRole("textbox", { name: "MIDI file name" }).fill("groove");
  mark = await callCount(page);
  await page.getByTestId("export-midi").click();
  await page.getByTestId("midi-file").first().waitFor({ timeout: 3000 });
  calls = await callsSince(page, mark);
  check(same(of(calls, Code.EXPORT_MIDI), [{ patternIndices: [0], numLoops: 2, fileName: "groove" }]), `the MIDI export request (${JSON.stringify(of(calls, Code.EXPORT_MIDI))})`);
  check((await page.getByTestId("midi-file").allTextContents()).join("").includes("groove-1.mid"), "the written file is listed");
  const midiFolder = page.getByTestId("midi-folder");
  check((await midiFolder.textContent()).includes("/MIDI"), `the folder the files are kept in is shown (${await midiFolder.textContent()})`);
  mark = await callCount(page);
  await midiFolder.getByRole("button", { name: "Show folder" }).click();
  await settle(page);
  calls = await callsSince(page, mark);
  check(same(of(calls, Code.REVEAL_SAMPLES_FOLDER), [{ path: await midiFolder.getAttribute("data-folder") }]), `Show folder opens the MIDI folder (${JSON.stringify(calls)})`);
  await screenshot(page, ctx, "fx-export");
}
