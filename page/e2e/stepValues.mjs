// A user with a mouse gives three of the kick's steps their own decay:
// Shift-clicks them, drags the Decay knob, sees the value on the knob and the
// marks on the steps, lets them go, and picks a hat step with the picking
// mode instead of Shift. No step turns on or off on the way. The test checks
// the calls the fake bridge recorded, what the page shows, and what the demo
// engine holds.
import { callCount, callsSince, check, drag, openPage, screenshot, settle } from "./harness.mjs";

export const name = "step values with the mouse: pick steps, turn a knob";

const Code = { SET_STEP: 12, SET_TRACK_PARAMETER: 20, GET_SEQUENCER_STATE: 60, APPLY_BATCH_STEP_CHANGES: 144 };
const cell = (page, track, step) => page.locator(`[data-step-cell][data-track-index="${track}"][data-step-index="${step}"]`);
const of = (calls, code) => calls.filter((c) => c.code === code).map((c) => c.payload);
const stepsOf = (page, track) => page.evaluate((t) => window.quaroPage.steps(t), track);

/** The demo engine's own step values of a parameter. */
const engineValues = (page, track, paramId) =>
  page.evaluate(async ({ t, id, code }) => {
    const reply = await window.quaroFakeBridge.call(code);
    const state = typeof reply === "string" ? JSON.parse(reply) : reply;
    return state.tracks[t].parameters.find((p) => p.id === id).automationValues;
  }, { t: track, id: paramId, code: Code.GET_SEQUENCER_STATE });

export async function run(ctx) {
  const page = await openPage(ctx);
  const kickBefore = await stepsOf(page, 1);

  // Shift-click three steps: two off, one on.
  let mark = await callCount(page);
  for (const s of [2, 4, 6]) await cell(page, 1, s).click({ modifiers: ["Shift"] });
  await settle(page);
  let calls = await callsSince(page, mark);
  check(of(calls, Code.APPLY_BATCH_STEP_CHANGES).length === 0 && of(calls, Code.SET_STEP).length === 0, `picking sent no step change (${JSON.stringify(calls)})`);
  check(JSON.stringify(await stepsOf(page, 1)) === JSON.stringify(kickBefore), "no step of the kick turned on or off");
  const picked = await page.locator("[data-picked]").evaluateAll((cells) => cells.map((c) => c.dataset.stepIndex));
  check(JSON.stringify(picked) === JSON.stringify(["2", "4", "6"]), `the three steps show picked (${picked})`);
  check((await page.getByTestId("picked-hint").textContent()).startsWith("Steps 3, 5, 7"), "the bar names the picked steps");

  // Drag Decay up with the mouse: every picked step gets the value, the track keeps its own.
  const decay = page.getByTestId("param-kick_decay");
  const trackDecay = await decay.getAttribute("data-value");
  mark = await callCount(page);
  await drag(page, decay.getByRole("slider"), -20, { steps: 10 });
  await settle(page);
  calls = await callsSince(page, mark);
  const batches = of(calls, Code.APPLY_BATCH_STEP_CHANGES);
  check(batches.length >= 1 && of(calls, Code.SET_TRACK_PARAMETER).length === 0, `the drag sent step values only (${JSON.stringify(calls.map((c) => c.code))})`);
  check(batches.slice(1).every((b) => b.beginUndoTransaction === false) && batches[0].beginUndoTransaction === undefined, "the drag is one undo step");
  const lastChanges = batches.at(-1).stepParameters[0].changes;
  const value = lastChanges[0].value;
  check(JSON.stringify(lastChanges.map((c) => c.stepIndex)) === JSON.stringify([2, 4, 6]) && lastChanges.every((c) => c.value === value) && value > Number(trackDecay), `each picked step got the raised decay (${JSON.stringify(lastChanges)})`);
  check((await page.getByTestId("param-kick_decay-text").textContent()) === `${value} ms`, "the knob shows the steps' decay");
  const held = await engineValues(page, 1, "kick_decay");
  check(held[2] === value && held[4] === value && held[6] === value && held[3] === null, `the engine holds the decay on the three steps only (${held.slice(0, 8)})`);
  check(JSON.stringify(await stepsOf(page, 1)) === JSON.stringify(kickBefore), "still no step of the kick turned on or off");
  check((await cell(page, 1, 4).locator("[data-step-values]").count()) === 1, "a picked step shows that it has values");
  await screenshot(page, ctx, "step-values-picked");

  // Done: the knob is the track's again, and a plain click toggles once more.
  await page.getByTestId("modulation-bar").getByRole("button", { name: "Done" }).click();
  check((await page.locator("[data-picked]").count()) === 0, "no step stays picked");
  check((await decay.getAttribute("data-value")) === trackDecay, "the knob shows the track's decay");
  // The clicked Done keeps no focus that another button of the bar takes over:
  // Enter and Space now reach no button that clears or toggles anything.
  mark = await callCount(page);
  await page.keyboard.press("Enter");
  await page.keyboard.press("Space");
  await settle(page);
  const held2 = await engineValues(page, 1, "kick_decay");
  check(held2[2] === value && held2[4] === value && held2[6] === value, `Enter after Done cleared no step value (${held2.slice(0, 8)})`);
  const sent = (await callsSince(page, mark)).map((c) => c.code);
  check(!sent.includes(Code.APPLY_BATCH_STEP_CHANGES) && !sent.includes(Code.SET_STEP), `Enter and Space after Done changed no step (${sent})`);
  mark = await callCount(page);
  await cell(page, 1, 2).click();
  await settle(page);
  check(of(await callsSince(page, mark), Code.APPLY_BATCH_STEP_CHANGES).some((b) => JSON.stringify(b.stepToggles) === JSON.stringify([{ stepIndex: 2, value: true }])), "a plain click turns the step on");

  // The picking mode: plain clicks pick, on the hat; Escape lets go.
  await page.getByTestId("modulation-bar").getByRole("button", { name: "Pick steps" }).click();
  const hatBefore = await stepsOf(page, 3);
  mark = await callCount(page);
  await cell(page, 3, 9).click();
  await cell(page, 3, 10).click();
  await settle(page);
  check(of(await callsSince(page, mark), Code.APPLY_BATCH_STEP_CHANGES).length === 0, "clicks in the picking mode change no step");
  check(JSON.stringify(await stepsOf(page, 3)) === JSON.stringify(hatBefore), "the hat's steps stay as they were");
  check((await page.getByTestId("parameter-panel").getAttribute("data-track-index")) === "3", "picking a hat step shows the hat");
  check((await page.locator('[data-picked][data-track-index="3"]').count()) === 2, "two hat steps show picked");
  await screenshot(page, ctx, "step-values-picking-mode");
  await page.keyboard.press("Escape");
  check((await page.locator("[data-picked]").count()) === 0, "Escape lets the steps go");
  check((await page.getByTestId("modulation-bar").getByRole("button", { name: "Pick steps" }).getAttribute("aria-pressed")) === "false", "Escape ends the picking mode");
  check((await page.getByTestId("toast").count()) === 0, "no error was shown");
}
