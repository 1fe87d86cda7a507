// A user opens the Samples tab, searches as they type, hears a sample by
// clicking it, loads one into a sampler track by double-click and one into a
// wavetable track by dragging it onto the track's row, and asks for random
// picks. The test checks the calls the fake bridge recorded and what the page shows.
import { callCount, callsSince, check, openPage, screenshot, settle } from "./harness.mjs";

export const name = "samples: search, preview, load by double-click and by drag, random picks";

const Code = { SWITCH_TRACK_VOICE: 16, LOAD_SAMPLE_TO_PREVIEW: 108, LOAD_SAMPLE_FROM_PATH: 181, SEARCH_SAMPLES: 205, GET_RANDOM_SAMPLES: 105, SET_TRACK_PARAMETER: 20 };
const of = (calls, code) => calls.filter((c) => c.code === code).map((c) => c.payload);
const json = (v) => JSON.stringify(v);

export async function run(ctx) {
  const page = await openPage(ctx);
  await page.evaluate(async (code) => {
    await window.quaroFakeBridge.call(code, { trackIndex: 1, processorName: "UserSampler" });
    await window.quaroFakeBridge.call(code, { trackIndex: 2, processorName: "WavetableSynth" });
  }, Code.SWITCH_TRACK_VOICE);

  await page.getByRole("tab", { name: "Samples" }).click();
  const folders = page.getByTestId("sample-folder");
  await folders.first().waitFor();
  const rootNames = await folders.allInnerTexts();
  check(rootNames.some((t) => t.includes("Quaro Factory")), `the root lists the factory folder (${json(rootNames)})`);

  // Search as you type: one query once typing rests, and only its matches shown.
  let mark = await callCount(page);
  await page.getByTestId("sample-search").pressSequentially("kick", { delay: 40 });
  await page.waitForFunction(() => document.querySelector('[data-testid="sample-heading"]')?.textContent?.includes("kick") && document.querySelectorAll('[data-testid="sample-file"]').length > 0);
  const searches = of(await callsSince(page, mark), Code.SEARCH_SAMPLES);
  check(json(searches) === json([{ query: "kick" }]), `one search for the whole word went out (${json(searches)})`);
  const found = await page.getByTestId("sample-file").evaluateAll((rows) => rows.map((r) => r.dataset.path.split("/").pop()));
  check(found.length === 4 && found.every((n) => n.startsWith("Kick")), `the results are the four kicks (${json(found)})`);

  // Preview on click: the page asks for the file and shows its length once decoded.
  mark = await callCount(page);
  await page.locator('[data-testid="sample-file"][data-path$="Kick Punch.wav"]').click();
  await page.waitForFunction(() => /\d\.\d\d s/.test(document.querySelector('[data-testid="sample-preview-status"]')?.textContent ?? ""));
  const previews = of(await callsSince(page, mark), Code.LOAD_SAMPLE_TO_PREVIEW);
  check(previews.length === 1 && previews[0].filePath.endsWith("/Kicks/Kick Punch.wav") && previews[0].autoPlay === true, `the click previewed the file (${json(previews)})`);
  check((await page.getByTestId("sample-preview-name").innerText()) === "Kick Punch.wav", "the preview shows the file's name");

  // Double-click loads into the selected track; its sampler view then shows the sample.
  await page.locator('[data-testid="track-row"][data-track-index="1"]').click({ position: { x: 40, y: 8 } });
  mark = await callCount(page);
  await page.locator('[data-testid="sample-file"][data-path$="Kick Deep.wav"]').dblclick();
  await page.waitForFunction(() => document.querySelector('[data-testid="track-sample-name"]')?.textContent === "Kick Deep.wav");
  const loads = of(await callsSince(page, mark), Code.LOAD_SAMPLE_FROM_PATH);
  check(loads.length === 1 && loads[0].trackIndex === 1 && loads[0].filePath.endsWith("Kick Deep.wav"), `the double-click loaded into track 1 (${json(loads)})`);
  const bars = Number(await page.getByTestId("track-waveform").getAttribute("data-bars"));
  check(bars === 96, `the sampler shows the waveform overview (${bars} bars)`);

  // Dragging the region's end to the middle shortens the played part.
  const region = page.getByTestId("sample-region");
  const box = await region.boundingBox();
  mark = await callCount(page);
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 6 });
  await page.mouse.up();
  await settle(page);
  const lengths = of(await callsSince(page, mark), Code.SET_TRACK_PARAMETER).filter((p) => p.paramId === "voice_sample_length");
  const end = Number(await region.getAttribute("data-end"));
  check(lengths.length > 0 && Math.abs(end - 0.5) < 0.03, `the region ends near the middle (${end}, ${lengths.length} calls)`);
  await screenshot(page, ctx, "samples-sampler");

  // Drag a file onto another track's row: a wavetable voice builds its frames from it.
  mark = await callCount(page);
  await page.locator('[data-testid="sample-file"][data-path$="Kick Tight.flac"]').dragTo(page.locator('[data-testid="track-row"][data-track-index="2"]'));
  await page.waitForFunction(() => window.quaroFakeBridge.calls.some((c) => c.code === 181 && c.payload.trackIndex === 2));
  const dropped = of(await callsSince(page, mark), Code.LOAD_SAMPLE_FROM_PATH);
  check(dropped.length === 1 && dropped[0].filePath.endsWith("Kick Tight.flac"), `the drop loaded into track 2 (${json(dropped)})`);
  await settle(page);
  await page.locator('[data-testid="track-row"][data-track-index="2"]').click({ position: { x: 40, y: 8 } });
  await page.getByTestId("wavetable-view").waitFor();
  const frames = Number(await page.getByTestId("wavetable-view").getAttribute("data-frames"));
  check(frames === 8, `the wavetable view shows the imported frames (${frames})`);

  // Random picks come with their waveforms.
  await page.getByTestId("sample-search").fill("");
  mark = await callCount(page);
  await page.getByTestId("sample-random").click();
  await page.getByTestId("sample-random-pick").first().waitFor();
  check(of(await callsSince(page, mark), Code.GET_RANDOM_SAMPLES).length === 1, "one random pick was asked for");
  const picks = await page.getByTestId("sample-random-pick").count();
  check(picks === 8, `eight random picks are shown (${picks})`);
  await screenshot(page, ctx, "samples-wavetable");
}
