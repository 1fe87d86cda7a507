// A user clears the kick's Grit on all steps, locks the filter's parameters
// from its group header and the whole track from the panel's header, then
// opens effects of the kick's and the master's chains in the Effects view,
// turns a delay knob and locks the master's reverb. The test checks the
// calls the fake bridge recorded, what the page shows, and what the demo
// engine holds afterwards.
import { callCount, callsSince, check, drag, openPage, screenshot, settle } from "./harness.mjs";

export const name = "locks: clear on all steps, lock a group and a track, effect parameters";

const Code = { SET_TRACK_PARAMETER: 20, SET_STEP_PARAMETER: 22, GET_SEQUENCER_STATE: 60, CLEAR_TRACK_PARAMETER_AUTOMATION: 48, SET_PARAMETER_LOCKS: 224 };
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const of = (calls, code) => calls.filter((c) => c.code === code).map((c) => c.payload);

/** The demo engine's own record of a track's parameters. */
const engineParameters = (page, track) =>
  page.evaluate(async ({ t, code }) => {
    const reply = await window.quaroFakeBridge.call(code);
    const state = typeof reply === "string" ? JSON.parse(reply) : reply;
    return state.tracks[t].parameters.map((p) => ({ id: p.id, locked: p.locked, steps: p.automation.filter(Boolean).length }));
  }, { t: track, code: Code.GET_SEQUENCER_STATE });

const pressed = (locator) => locator.getAttribute("aria-pressed");

export async function run(ctx) {
  const page = await openPage(ctx);
  const panel = page.getByTestId("parameter-panel");
  check((await panel.getAttribute("data-track-index")) === "1", "the kick is selected");

  // Two steps of the kick get their own Grit, as a held step would give them.
  await page.evaluate(async (code) => {
    for (const stepIndex of [2, 6]) await window.quaroFakeBridge.call(code, { trackIndex: 1, stepIndex, paramId: "kick_grit", value: 0.9 });
  }, Code.SET_STEP_PARAMETER);
  const badge = page.getByRole("button", { name: "Clear Grit on all steps" });
  await badge.waitFor({ timeout: 3000 });
  check((await badge.textContent()).startsWith("2"), `the Grit knob counts its two step values (${await badge.textContent()})`);
  check((await page.getByRole("button", { name: "Clear Decay on all steps" }).count()) === 0, "a knob without step values offers no clearing");
  await screenshot(page, ctx, "locks-step-values");

  let mark = await callCount(page);
  await badge.click();
  await settle(page);
  let calls = await callsSince(page, mark);
  check(same(of(calls, Code.CLEAR_TRACK_PARAMETER_AUTOMATION), [{ trackIndex: 1, paramId: "kick_grit" }]), `one clear call for Grit (${JSON.stringify(calls)})`);
  check((await badge.count()) === 0, "the Grit knob no longer shows step values");
  check((await engineParameters(page, 1)).find((p) => p.id === "kick_grit").steps === 0, "the engine cleared Grit on all steps");

  // Lock the filter's parameters from the group's header.
  const filter = panel.locator('[data-testid="parameter-group"][data-group="Filter"]');
  const filterIds = await filter.locator('[data-testid^="param-"][data-value]').evaluateAll((els) => els.map((e) => e.dataset.testid.slice("param-".length)));
  mark = await callCount(page);
  await filter.getByRole("button", { name: "Lock all Filter parameters" }).click();
  await settle(page);
  calls = await callsSince(page, mark);
  const sent = of(calls, Code.SET_PARAMETER_LOCKS);
  check(sent.length === 1 && sent[0].trackIndex === 1 && sent[0].locked === true && sent[0].paramIds.includes("filter_enabled") && filterIds.every((id) => sent[0].paramIds.includes(id)), `one lock call with every filter parameter (${JSON.stringify(sent)})`);
  for (const id of ["filter_frequency", "filter_resonance"]) {
    const cell = panel.getByTestId(`param-${id}`).locator("..");
    check((await pressed(cell.getByRole("button", { name: /^Lock / }))) === "true", `${id} shows locked`);
  }
  check((await filter.getByRole("button", { name: "Unlock all Filter parameters" }).count()) === 1, "the group's button now unlocks");
  check((await pressed(panel.getByTestId("param-kick_decay").locator("..").getByRole("button", { name: "Lock Decay" }))) === "false", "Decay, in another group, stays unlocked");
  let engine = await engineParameters(page, 1);
  check(sent[0].paramIds.every((id) => engine.find((p) => p.id === id).locked) && !engine.find((p) => p.id === "kick_decay").locked, "the engine holds the filter's locks only");
  await screenshot(page, ctx, "locks-group");

  // The panel's header locks the rest of the track, then unlocks all of it.
  mark = await callCount(page);
  await panel.getByRole("button", { name: "Lock all parameters of Kick" }).click();
  await settle(page);
  await panel.getByRole("button", { name: "Unlock all parameters of Kick" }).click();
  await settle(page);
  calls = await callsSince(page, mark);
  const both = of(calls, Code.SET_PARAMETER_LOCKS);
  check(both.length === 2 && same(both.map((p) => p.locked), [true, false]) && both[0].paramIds.includes("kick_decay") && same(both[0].paramIds, both[1].paramIds), `lock then unlock of the whole track (${JSON.stringify(both)})`);
  engine = await engineParameters(page, 1);
  check(both[0].paramIds.every((id) => engine.find((p) => p.id === id).locked === false), "the engine unlocked every parameter of the kick");
  check((await panel.locator('button[aria-label^="Lock "][aria-pressed="true"]').count()) === 0, "no knob shows locked");

  // The Effects view opens the kick's filter first; the delay shows its own knobs.
  await page.getByRole("tab", { name: "Effects" }).click();
  const editor = page.getByTestId("effect-parameters");
  await editor.waitFor();
  check((await editor.getAttribute("data-effect-name")) === "Filter" && (await editor.getAttribute("data-track-index")) === "1", "the kick's first effect is open");
  const kick = page.locator('[data-testid="effect-chain"][data-track-index="1"]');
  await kick.getByRole("button", { name: "Delay parameters" }).click();
  check((await editor.getAttribute("data-effect-name")) === "Delay", "the delay is open");
  check((await kick.locator('[data-effect="Delay"]').getAttribute("data-open")) === "true", "the delay's slot shows it is open");
  const time = editor.getByTestId("param-delay_time");
  check((await editor.getByTestId("param-reverb_mix").count()) === 0, "only the delay's parameters show");
  const before = await editor.getByTestId("param-delay_time-text").textContent();
  mark = await callCount(page);
  await drag(page, time.getByRole("slider"), -30, { steps: 5 });
  await settle(page);
  calls = await callsSince(page, mark);
  const values = of(calls, Code.SET_TRACK_PARAMETER).filter((p) => p.trackIndex === 1 && p.paramId === "delay_time");
  check(values.length >= 1 && values.at(-1).value > 321.4, `the drag raised the kick's delay time (${JSON.stringify(values)})`);
  const after = await editor.getByTestId("param-delay_time-text").textContent();
  check(after !== before, `the knob shows the new time (${before} -> ${after})`);
  await screenshot(page, ctx, "locks-effects-delay");

  // The master's reverb opens from the master's chain; lock its parameters from its header.
  const master = page.locator('[data-testid="effect-chain"][data-track-index="0"]');
  await master.locator('[data-effect="Reverb"]').click();
  check((await editor.getAttribute("data-track-index")) === "0" && (await editor.getAttribute("data-effect-name")) === "Reverb", "the master's reverb is open");
  mark = await callCount(page);
  await editor.getByRole("button", { name: "Lock all Reverb parameters" }).click();
  await settle(page);
  calls = await callsSince(page, mark);
  const reverb = of(calls, Code.SET_PARAMETER_LOCKS);
  check(reverb.length === 1 && reverb[0].trackIndex === 0 && reverb[0].paramIds.includes("reverb_decay") && reverb[0].paramIds.every((id) => id.startsWith("reverb_")), `the master's reverb locks (${JSON.stringify(reverb)})`);
  check((await editor.locator('[data-testid="param-reverb_mix"]').getAttribute("class")).includes("opacity-40"), "the master's reverb Mix knob shows locked");
  check((await page.getByTestId("toast").count()) === 0, "no error was shown");
  await screenshot(page, ctx, "locks-effects-master");
}
