// A user builds a two-track kit, programs steps by clicking, painting and
// the keyboard, shapes a sound and a step, and undoes. The test checks both
// the calls the fake bridge recorded and what the page shows.
import { callCount, callsSince, check, drag, openPage, screenshot, settle } from "./harness.mjs";

export const name = "two-track kit: steps, a parameter, a step value, undo";

const Code = { SET_TRACK_PARAMETER: 20, UNDO: 85, COMMIT_PARAMETER_CHANGE: 87, BEGIN_PARAMETER_CHANGE: 90, ADD_MACHINE: 10, APPLY_BATCH_STEP_CHANGES: 144 };

const cell = (page, track, step) => page.locator(`[data-step-cell][data-track-index="${track}"][data-step-index="${step}"]`);
const stepsOn = (page, track) => page.evaluate((t) => window.quaroPage.steps(t).flatMap((on, s) => (on ? [s] : [])), track);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const codes = (calls) => calls.map((c) => c.code);

/** Adds a track through the track list's voice picker. */
async function addTrack(page, voiceKey) {
  await page.getByTestId("add-track").click();
  await page.locator(`button[data-voice="${voiceKey}"]`).click();
}

/** The undo and redo buttons: whether each can be pressed, and what its tooltip says. */
const history = (page) =>
  page.evaluate(() => Object.fromEntries(["undo", "redo"].map((id) => {
    const b = document.querySelector(`[data-testid="${id}"]`);
    return [id, { enabled: !b.disabled, title: b.title }];
  })));

export async function run(ctx) {
  const page = await openPage(ctx);
  const fresh = await history(page);
  check(!fresh.undo.enabled && !fresh.redo.enabled, `on a fresh page undo and redo are disabled (${JSON.stringify(fresh)})`);

  // Start from a kit with the master track only.
  await page.evaluate(async () => {
    while (window.quaroPage.tracks().length > 1) await window.quaroFakeBridge.call(11, { trackIndex: 1 });
  });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="step-row"]').length === 0);

  // Build the kit from the voice catalogue.
  let mark = await callCount(page);
  await addTrack(page, "ZibKick1Voice");
  await page.waitForFunction(() => window.quaroPage.tracks().length === 2);
  await addTrack(page, "DaisySPSnare");
  await page.waitForFunction(() => window.quaroPage.tracks().length === 3);
  const added = (await callsSince(page, mark)).filter((c) => c.code === Code.ADD_MACHINE).map((c) => c.payload.machineType);
  check(same(added, ["ZibKick1Voice", "DaisySPSnare"]), `the kit was built with two ADD_MACHINE calls (${JSON.stringify(added)})`);
  check((await page.locator('[data-testid="step-row"]').count()) === 2, "the grid shows two drum tracks");
  check((await page.locator('[data-testid="track-row"][aria-selected="true"]').getAttribute("data-track-index")) === "2", "the track just added is selected");

  // Click four steps of the kick on: one undoable batch per click.
  mark = await callCount(page);
  for (const s of [0, 4, 8, 12]) await cell(page, 1, s).click();
  await settle(page);
  let calls = await callsSince(page, mark);
  const clicks = calls.filter((c) => c.code === Code.APPLY_BATCH_STEP_CHANGES);
  check(clicks.length === 4, `four clicks sent four batches (${codes(calls)})`);
  check(
    clicks.every((c, i) => c.payload.trackIndex === 1 && c.payload.beginUndoTransaction !== false && same(c.payload.stepToggles, [{ stepIndex: i * 4, value: true }])),
    `each click's batch turns its step on (${JSON.stringify(clicks.map((c) => c.payload))})`,
  );
  check(same(await stepsOn(page, 1), [0, 4, 8, 12]), "the kick has steps 1, 5, 9 and 13");
  check((await cell(page, 1, 4).getAttribute("data-on")) === "true", "step 5 of the kick shows on");
  const edited = await history(page);
  check(edited.undo.enabled && edited.undo.title === "Undo: Step 13 on Zib's Kick (Ctrl+Z)" && !edited.redo.enabled, `after the clicks undo names the last one (${JSON.stringify(edited)})`);

  // Paint the snare's steps 3 to 7 in one stroke: one batch.
  mark = await callCount(page);
  {
    const from = await cell(page, 2, 2).boundingBox();
    const to = await cell(page, 2, 6).boundingBox();
    const y = from.y + from.height / 2;
    await page.mouse.move(from.x + from.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, y, { steps: 12 });
    await page.mouse.up();
  }
  await settle(page);
  calls = await callsSince(page, mark);
  const strokes = calls.filter((c) => c.code === Code.APPLY_BATCH_STEP_CHANGES);
  check(strokes.length === 1, `a stroke sends one batch (${codes(calls)})`);
  check(
    same(strokes[0]?.payload.stepToggles, [2, 3, 4, 5, 6].map((s) => ({ stepIndex: s, value: true }))),
    `the stroke paints steps 3 to 7 on (${JSON.stringify(strokes[0]?.payload)})`,
  );
  check(same(await stepsOn(page, 2), [2, 3, 4, 5, 6]), "the snare has steps 3 to 7");

  // The keyboard: the stroke selected the snare's step 3; right six times
  // and up reaches the kick's step 9, which Enter turns off; right across
  // the page edge shows steps 17 to 32.
  for (let i = 0; i < 6; ++i) await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowUp");
  check((await cell(page, 1, 8).getAttribute("data-selected")) === "true", "the arrows moved the selection to the kick's step 9");
  await page.keyboard.press("Enter");
  await settle(page);
  check(same(await stepsOn(page, 1), [0, 4, 12]), "Enter turned the kick's step 9 off");
  for (let i = 0; i < 8; ++i) await page.keyboard.press("ArrowRight");
  check((await cell(page, 1, 16).getAttribute("data-selected")) === "true", "the selection crossed to step 17");
  check((await page.locator("[data-step-cell]").first().getAttribute("data-step-index")) === "16", "the grid shows the second page");
  for (let i = 0; i < 8; ++i) await page.keyboard.press("ArrowLeft");
  check((await cell(page, 1, 8).count()) === 1, "the grid is back on the first page");

  // Shape the kick: drag its Decay knob up 20 pixels, then 20 more with Shift.
  await page.locator('[data-testid="step-row"][data-track-index="1"]').waitFor();
  const decay = page.locator('[data-testid="parameter-panel"] [data-testid="param-kick_decay"]');
  check((await decay.count()) === 1, "the kick's panel shows its Decay");
  const before = Number(await decay.getAttribute("data-value"));
  mark = await callCount(page);
  await drag(page, decay.getByRole("slider"), -20);
  await settle(page);
  calls = await callsSince(page, mark);
  const coarse = Number(await decay.getAttribute("data-value"));
  const sets = calls.filter((c) => c.code === Code.SET_TRACK_PARAMETER);
  check(codes(calls)[0] === Code.BEGIN_PARAMETER_CHANGE && codes(calls).at(-1) === Code.COMMIT_PARAMETER_CHANGE, `the drag is one parameter change (${codes(calls)})`);
  check(sets.length >= 1 && sets.every((c) => c.payload.trackIndex === 1 && c.payload.paramId === "kick_decay"), "the drag set the kick's Decay");
  check(sets.at(-1)?.payload.value === coarse, `the last value sent (${sets.at(-1)?.payload.value}) is the one shown (${coarse})`);
  // 20 pixels at 1 % of the range (10 to 2000 ms) each, on the 1 ms step.
  check(coarse === Math.round(before + 20 * 0.01 * 1990), `the drag moved Decay from ${before} to ${coarse}`);
  check((await decay.getByTestId("param-kick_decay-text").textContent()) === `${coarse} ms`, "the knob shows the new value with its unit");
  await drag(page, decay.getByRole("slider"), -20, { modifier: "Shift" });
  await settle(page);
  const fine = Number(await decay.getAttribute("data-value"));
  check(fine - coarse === Math.round(20 * 0.002 * 1990), `Shift drags finer (${coarse} to ${fine})`);

  // Give the kick's step 1 its own probability from the step's values.
  await cell(page, 1, 0).click(); // turns it off and selects it
  await cell(page, 1, 0).click(); // and on again
  const probability = page.locator('[data-testid="step-inspector"] [data-testid="step-trigger_probability"]');
  mark = await callCount(page);
  await drag(page, probability.getByRole("slider"), 30);
  await settle(page);
  calls = await callsSince(page, mark);
  const stepBatches = calls.filter((c) => c.code === Code.APPLY_BATCH_STEP_CHANGES);
  check(stepBatches.length === 1, `the drag sent the step's value once, on release (${codes(calls)})`);
  check(
    same(stepBatches[0]?.payload.stepParameters, [{ paramId: "trigger_probability", changes: [{ stepIndex: 0, value: 70 }] }]) && stepBatches[0]?.payload.trackIndex === 1,
    `30 pixels down give step 1 a probability of 70 % (${JSON.stringify(stepBatches[0]?.payload)})`,
  );
  check((await probability.getByTestId("step-trigger_probability-text").textContent()) === "70 %", "the step's knob shows 70 %");
  check((await cell(page, 1, 0).locator("[data-step-values]").count()) === 1, "step 1 is marked as carrying its own values");
  await screenshot(page, ctx, "kit-980x800");

  // Undo, one gesture at a time: the step's probability, the two drags.
  mark = await callCount(page);
  await page.keyboard.press("Control+z");
  await settle(page);
  check((await cell(page, 1, 0).locator("[data-step-values]").count()) === 0, "undo took the step's own probability back");
  await page.keyboard.press("Control+z");
  await page.keyboard.press("Control+z"); // the two clicks on step 1
  await page.keyboard.press("Control+z");
  await settle(page);
  check(Number(await decay.getAttribute("data-value")) === coarse, "undo took the fine drag back");
  await page.keyboard.press("Control+z");
  await settle(page);
  check(Number(await decay.getAttribute("data-value")) === before, `undo took the coarse drag back (${await decay.getAttribute("data-value")})`);
  await page.keyboard.press("Control+z");
  await settle(page);
  check(same(await stepsOn(page, 1), [0, 4, 8, 12]), "undo turned the kick's step 9 on again");
  await page.keyboard.press("Control+z");
  await settle(page);
  check(same(await stepsOn(page, 2), []), "one undo took the whole stroke back");
  check((await cell(page, 2, 4).getAttribute("data-on")) === "false", "the snare's steps show off again");
  const undos = (await callsSince(page, mark)).filter((c) => c.code === Code.UNDO).length;
  check(undos === 7, `seven undo calls for seven presses (${undos})`);
  const undone = await history(page);
  check(undone.redo.enabled && undone.redo.title.startsWith("Redo: "), `after undo redo is enabled and named (${JSON.stringify(undone)})`);
  await screenshot(page, ctx, "kit-after-undo");

  // The kick soloed: the snare, silenced by it, shows dimmed and says why.
  await page.locator('[data-testid="track-row"][data-track-index="1"] [data-testid="solo"]').click();
  const snare = page.locator('[data-testid="track-row"][data-track-index="2"]');
  await snare.and(page.locator("[data-silenced]")).waitFor({ timeout: 3000 }).catch(() => check(false, "the snare shows silenced by the kick's solo"));
  check((await snare.getAttribute("title")) === "Silent: another track is soloed", "the silenced row says why");
  check((await page.locator('[data-testid="track-row"][data-track-index="1"]').getAttribute("data-silenced")) === null, "the soloed kick is not dimmed");
  await screenshot(page, ctx, "kit-solo");
}
