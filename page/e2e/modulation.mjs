// A user maps a macro onto a parameter by clicking and dragging it in the
// mapping mode, renames the macro, shapes an LFO, meets the mapping limit,
// and holds a step to give it its own value. The test checks the calls the
// fake bridge recorded and what the page shows.
import { callCount, callsSince, centre, check, drag, openPage, screenshot, settle } from "./harness.mjs";

export const name = "modulation: map a macro, an LFO, the limit, a held step";

const Code = {
  SET_MACRO_VALUE: 23, SELECT_MACRO_PARAMETER: 28, ADD_MACRO_MAPPING: 24, SET_MACRO_NAME: 27, SET_LFO_WAVEFORM: 120, SET_LFO_SYNC_MODE: 121, SET_LFO_DIVISION: 123,
  ADD_LFO_MAPPING: 126, RECORD_MINIMAL_UNDO: 95, APPLY_BATCH_STEP_CHANGES: 144, CLEAR_ALL_STEP_AUTOMATIONS_FOR_TRACK: 54,
};
const LIMIT = "Maximum modulation slots reached (128). Remove existing mappings to add more.";
const of = (calls, code) => calls.filter((c) => c.code === code);
const tab = (page, label) => page.getByRole("tab", { name: label });

export async function run(ctx) {
  const page = await openPage(ctx);
  const trackId = await page.evaluate(() => window.quaroFakeBridge.calls.length >= 0 && document.querySelector('[data-testid="parameter-panel"]')?.getAttribute("data-track-index"));
  check(trackId === "1", `the first drum track is selected (${trackId})`);

  // Arm macro 1 in the Modulation tab: the page turns to the parameters in the mapping mode.
  await tab(page, "Modulation").click();
  await page.getByRole("button", { name: "Map Macro 1" }).click();
  await page.getByTestId("modulation-bar").waitFor();
  const target = page.locator('[data-testid="map-target"][data-param-id="kick_decay"]');
  check((await page.locator('[data-testid="map-target"]').count()) > 3, "every parameter is a mapping target");

  // Press on Decay to map it, then drag up to raise the range.
  let mark = await callCount(page);
  await drag(page, target, -24, { steps: 6 });
  await settle(page);
  let calls = await callsSince(page, mark);
  const adds = of(calls, Code.ADD_MACRO_MAPPING).map((x) => x.payload);
  check(adds.length >= 2 && adds[0].range === 0.5 && adds.every((a) => a.macroIndex === 0 && a.paramId === "kick_decay" && a.trackId === "track1"), `a press maps Decay at half range (${JSON.stringify(adds[0])})`);
  const finalRange = adds.at(-1).range;
  check(finalRange > 0.7 && finalRange <= 1, `the drag up raised the range (${finalRange})`);
  const undos = of(calls, Code.RECORD_MINIMAL_UNDO).map((x) => x.payload);
  check(undos.length === 2 && undos[0].type === "macro_mapping_add" && undos[1].oldRange === 0.5, `the map and the drag are undo steps (${JSON.stringify(undos)})`);
  check((await target.getAttribute("data-mapped")) === "true", "the target shows it is mapped");
  await page.getByRole("button", { name: "Done" }).click();
  check((await page.getByTestId("toast").count()) === 0, "mapping raised no error");
  const marks = page.locator('[data-testid="modulation-marks"][data-param-id="kick_decay"]');
  check((await marks.textContent()) === "M1", "Decay shows it is modulated by macro 1");
  await screenshot(page, ctx, "modulation-mapped");

  // The Modulation tab lists the mapping with its range; rename the macro.
  await tab(page, "Modulation").click();
  const row = page.locator('[data-testid="mapping-row"][data-param-id="kick_decay"]');
  check((await row.count()) === 1, "the mapping list shows the new mapping");
  check(Math.abs(Number(await row.getByTestId("mapping-amount").getAttribute("data-value")) - finalRange) < 1e-6, "the list shows the dragged range");
  mark = await callCount(page);
  await page.locator('[data-testid="macro-card"][data-index="0"] [data-testid="macro-name"]').dblclick();
  await page.getByLabel("Name of macro 1").fill("Wobble");
  await page.keyboard.press("Enter");
  await settle(page);
  calls = await callsSince(page, mark);
  check(of(calls, Code.SET_MACRO_NAME).length === 1 && of(calls, Code.SET_MACRO_NAME)[0].payload.name === "Wobble", "the rename was sent");
  check((await page.locator('[data-testid="macro-card"][data-index="0"] [data-testid="macro-name"]').textContent()) === "Wobble", "the macro shows its new name");

  // Turn macro 2 up: the host is shown the macro first, the drag ends out of gesture and is one undo step.
  mark = await callCount(page);
  await drag(page, page.locator('[data-testid="macro-1"] [role="slider"]'), -30, { steps: 5 });
  await settle(page);
  calls = await callsSince(page, mark);
  const values = of(calls, Code.SET_MACRO_VALUE).map((x) => x.payload);
  check(calls[0]?.code === Code.SELECT_MACRO_PARAMETER && calls[0].payload.macroIndex === 1, `the drag first touched macro 2's host parameter (${JSON.stringify(calls[0])})`);
  check(values.length >= 2 && values.slice(0, -1).every((v) => v.inGesture) && values.at(-1).inGesture === false && values.at(-1).value > 0, `the drag's values end the gesture (${JSON.stringify(values)})`);
  const valueUndo = of(calls, Code.RECORD_MINIMAL_UNDO).map((x) => x.payload);
  check(valueUndo.length === 1 && valueUndo[0].type === "macro_value_change" && valueUndo[0].oldValue === 0 && valueUndo[0].newValue === values.at(-1).value, `one undo step for the drag (${JSON.stringify(valueUndo)})`);

  // LFO 1: square wave, synced at an eighth.
  await page.locator('[data-testid="lfo-card"][data-index="0"]').click();
  check((await page.getByTestId("mapping-list").getAttribute("data-source")) === "lfo:0", "choosing LFO 1 shows its settings and mappings");
  mark = await callCount(page);
  await page.getByLabel("LFO 1 waveform").selectOption({ label: "Square" });
  await page.getByRole("button", { name: "LFO 1 tempo sync" }).click();
  await page.getByLabel("LFO 1 division").selectOption({ label: "1/8" });
  await settle(page);
  calls = await callsSince(page, mark);
  const sent = (code) => JSON.stringify(of(calls, code).map((x) => x.payload));
  check(sent(Code.SET_LFO_WAVEFORM) === JSON.stringify([{ lfoIndex: 0, waveform: 2 }]), `waveform sent (${sent(Code.SET_LFO_WAVEFORM)})`);
  check(sent(Code.SET_LFO_SYNC_MODE) === JSON.stringify([{ lfoIndex: 0, syncMode: 1 }]), `sync sent (${sent(Code.SET_LFO_SYNC_MODE)})`);
  check(sent(Code.SET_LFO_DIVISION) === JSON.stringify([{ lfoIndex: 0, division: 5 }]), `division sent (${sent(Code.SET_LFO_DIVISION)})`);

  // The live position follows the engine's event.
  await page.evaluate(() => window.quaroFakeBridge.emit("lfoPositionUpdate", { phases: [0.25, 0.5, 0, 0, 0, 0, 0, 0], values: [1, 0, 0, 0, 0, 0, 0, 0] }));
  check((await page.getByTestId("lfo-0-position").getAttribute("data-phase")) === "0.25", "LFO 1 shows its live phase");
  await screenshot(page, ctx, "modulation-tab");

  // At the limit, mapping LFO 1 is refused: the alert shows the engine's words and the mapping is taken back.
  await page.evaluate((text) => window.quaroFakeBridge.handle(126, `ERROR: ${text}`), LIMIT);
  await page.getByRole("button", { name: "Map LFO 1" }).click();
  mark = await callCount(page);
  await page.locator('[data-testid="map-target"][data-param-id="kick_pitch"]').click();
  await settle(page);
  calls = await callsSince(page, mark);
  check(of(calls, Code.ADD_LFO_MAPPING).length === 1, "the LFO map was asked for");
  const alert = page.getByRole("alertdialog", { name: "Modulation Limit Reached" });
  check((await alert.textContent()).includes(LIMIT), "the limit alert shows the engine's message");
  await alert.getByText("OK").click();
  check((await page.locator('[data-testid="modulation-marks"][data-param-id="kick_pitch"]').count()) === 0, "the refused mapping is not shown");
  await page.getByRole("button", { name: "Done" }).click();

  // Hold step 3 of the kick with one finger and turn Decay with another: the step gets its own value, its trigger stays.
  const cdp = await page.context().newCDPSession(page);
  const cell = page.locator('[data-step-cell][data-track-index="1"][data-step-index="2"]');
  const wasOn = await cell.getAttribute("data-on");
  const a = await centre(cell);
  const k = await centre(page.getByRole("slider", { name: "Decay" }).first());
  const finger = (id, p) => ({ x: p.x, y: p.y, id, radiusX: 1, radiusY: 1, force: 1 });
  mark = await callCount(page);
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [finger(1, a)] });
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [finger(1, a), finger(2, k)] });
  check((await page.getByTestId("hold-hint").textContent()).includes("Holding step 3"), "the panel says which step is held");
  for (let i = 1; i <= 6; i++) {
    await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [finger(1, a), finger(2, { x: k.x, y: k.y - i * 5 })] });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [finger(1, a)] });
  await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await settle(page);
  calls = await callsSince(page, mark);
  const batches = of(calls, Code.APPLY_BATCH_STEP_CHANGES).map((x) => x.payload);
  check(batches.length >= 1 && batches.every((b) => b.trackIndex === 1 && !b.stepToggles && b.stepParameters[0].paramId === "kick_decay" && b.stepParameters[0].changes[0].stepIndex === 2), `the held step took Decay values (${JSON.stringify(batches)})`);
  check(batches.slice(1).every((b) => b.beginUndoTransaction === false), "the values of one hold make one undo step");
  check(!calls.some((x) => x.code === 20), "the track's own Decay was not changed");
  check((await cell.getAttribute("data-on")) === wasOn, "holding the step did not toggle it");
  check((await cell.locator("[data-step-values]").count()) === 1, "the grid marks the step's own value");
  const inspector = page.getByTestId("step-inspector");
  check((await inspector.getAttribute("data-step-index")) === "2", "the panel shows the held step");
  const last = batches.at(-1).stepParameters[0].changes[0].value;
  const shown = await page.locator('[data-testid="step-value"][data-param-id="kick_decay"]').textContent();
  check(shown === `S3 ${Math.round(last)} ms`, `Decay shows the step's own value (${shown}, sent ${last})`);
  await screenshot(page, ctx, "modulation-step-lock");

  // Clear the track's step values.
  mark = await callCount(page);
  await page.getByRole("button", { name: "Clear step values" }).click();
  await page.waitForFunction(() => document.querySelector('[data-step-cell][data-track-index="1"][data-step-index="2"] [data-step-values]') === null, null, { timeout: 2000 });
  calls = await callsSince(page, mark);
  check(of(calls, Code.CLEAR_ALL_STEP_AUTOMATIONS_FOR_TRACK).length === 1, "the clear was sent");
}
