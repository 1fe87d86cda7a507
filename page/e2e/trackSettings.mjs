// A user gives the kick 12 steps by dragging its Length knob, slows the hat
// to half speed, plays and watches the tracks drift apart, moves the kick's
// playhead from the step ruler, and gives every track the kick's length.
// The test checks the calls the fake bridge recorded, what the page shows and
// where the demo engine's tracks play.
import { callCount, callsSince, check, centre, openPage, screenshot, settle } from "./harness.mjs";

export const name = "track settings: length, speed, play position with the mouse";

const Code = { PLAY: 0, STOP: 1, SET_TEMPO: 3, SET_TRACK_LENGTH: 13, SET_TRACK_STEP_POSITION: 14, SET_TRACK_CLOCK_DIVIDER: 15 };
const of = (calls, code) => calls.filter((c) => c.code === code).map((c) => c.payload);

/** Drags a knob up or down until its text reads `wanted`, a few pixels at a time, as a user watching it would.
    Up raises the number its text starts with, or with `upFaster` (a speed of "1/N") lowers N. */
async function dragKnobTo(page, testId, wanted, { upFaster = false } = {}) {
  const knob = page.getByTestId(testId);
  const text = page.getByTestId(`${testId}-text`);
  const { x, y } = await centre(knob.getByRole("slider"));
  await page.mouse.move(x, y);
  await page.mouse.down();
  let at = y;
  for (let i = 0; i < 120 && (await text.textContent()) !== wanted; ++i) {
    const shown = await text.textContent();
    // The texts here start with their number or their label's order.
    const higher = wanted.localeCompare(shown, undefined, { numeric: true }) > 0;
    at += higher !== upFaster ? -1 : 1;
    await page.mouse.move(x, at);
  }
  await page.mouse.up();
  return text.textContent();
}

export async function run(ctx) {
  const page = await openPage(ctx);
  const card = page.getByTestId("track-settings");
  check((await card.getAttribute("data-track-index")) === "1", "the kick's settings show");

  let mark = await callCount(page);
  const length = await dragKnobTo(page, "track-length", "12 steps");
  check(length === "12 steps", `the knob reads 12 steps (${length})`);
  await settle(page);
  let calls = await callsSince(page, mark);
  check(of(calls, Code.SET_TRACK_LENGTH).at(-1)?.length === 12, `the drag ended on length 12 (${JSON.stringify(of(calls, Code.SET_TRACK_LENGTH))})`);
  const outside = await page.locator('[data-step-cell][data-track-index="1"]').evaluateAll((cells) => cells.filter((c) => c.dataset.outside === "true").map((c) => Number(c.dataset.stepIndex)));
  check(JSON.stringify(outside) === JSON.stringify([12, 13, 14, 15]), `the kick's steps 13 to 16 show outside its length (${outside})`);
  check((await page.locator('[data-step-cell][data-track-index="2"][data-outside="true"]').count()) === 0, "the snare's steps are all inside");
  await screenshot(page, ctx, "track-settings-length");

  // The hat at half speed.
  await page.locator('[data-testid="track-row"][data-track-index="3"] [data-testid="track-name"]').click();
  check((await card.getAttribute("data-track-index")) === "3", "the hat's settings show");
  mark = await callCount(page);
  check((await dragKnobTo(page, "track-clockDivider", "1/2", { upFaster: true })) === "1/2", "the hat's speed reads 1/2, dragged down to slow it");
  await settle(page);
  check(of(await callsSince(page, mark), Code.SET_TRACK_CLOCK_DIVIDER).at(-1)?.divider === 2, "the hat's clock divider is 2");

  // Play fast and watch where each track is.
  await page.evaluate(() => {
    window.__positions = [];
    window.quaroFakeBridge.on("currentStepChanged", (p) => window.__positions.push(p.trackStepPositions));
  });
  await page.evaluate((code) => window.quaroFakeBridge.call(code, { tempo: 200 }), Code.SET_TEMPO);
  await page.getByTestId("play").click();
  await page.waitForFunction(() => window.__positions.length >= 34, null, { timeout: 15_000 });
  const playheadOnKick = await page.locator('[data-testid="step-grid"] [data-playhead="playing"][data-track-index="1"]').count();
  await page.getByTestId("play").click();
  const positions = await page.evaluate(() => window.__positions);
  const column = (t) => positions.map((p) => p[t]);
  check(Math.max(...column(1)) === 11 && column(1).includes(0, column(1).indexOf(11)), `the kick wraps after its 12th step (${column(1)})`);
  check(Math.max(...column(2)) === 15, `the snare plays all 16 steps (${column(2)})`);
  const hatMoves = column(3).filter((p, i) => i > 0 && p !== column(3)[i - 1]).length;
  check(hatMoves <= positions.length / 2 + 1 && hatMoves >= positions.length / 2 - 2, `the hat moves every second step (${column(3)})`);
  check(playheadOnKick === 1, "the kick's row showed its playhead while playing");

  // The ruler moves the selected track's playhead.
  await page.locator('[data-testid="track-row"][data-track-index="1"] [data-testid="track-name"]').click();
  mark = await callCount(page);
  await page.getByTestId("step-ruler").getByRole("button", { name: "5", exact: true }).click();
  await settle(page);
  calls = await callsSince(page, mark);
  check(JSON.stringify(of(calls, Code.SET_TRACK_STEP_POSITION)) === JSON.stringify([{ trackIndex: 1, stepPosition: 4 }]), `one position call for the kick (${JSON.stringify(calls)})`);
  check((await page.locator('[data-testid="step-grid"] [data-playhead][data-track-index="1"]').getAttribute("data-playhead-step")) === "4", "the kick's playhead shows at step 5");
  check((await page.getByTestId("step-ruler").getByRole("button", { name: "13", exact: true }).isDisabled()), "a step past the kick's length cannot take its playhead");

  // Every track gets the kick's 12 steps.
  mark = await callCount(page);
  await card.getByRole("button", { name: "Length to all" }).click();
  await settle(page);
  const lengths = of(await callsSince(page, mark), Code.SET_TRACK_LENGTH);
  check(JSON.stringify(lengths.map((p) => [p.trackIndex, p.length])) === JSON.stringify([[2, 12], [3, 12], [4, 12]]), `the other drum tracks get 12 steps (${JSON.stringify(lengths)})`);
  check((await page.locator('[data-step-cell][data-outside="true"]').count()) === 16, "every drum track shows its last four steps outside");
  check((await page.getByTestId("toast").count()) === 0, "no error was shown");
  await screenshot(page, ctx, "track-settings-all");
}
