// A user reads and sets values in their own units with the mouse: a reverb's
// mix in percent, the EQ as a switch, the filter's mode by name in the
// randomiser's ranges, and the volume in decibels. The test checks what the
// page shows and the calls the fake bridge recorded.
import { callCount, callsSince, check, drag, openPage, screenshot, settle } from "./harness.mjs";

export const name = "values in a musician's units: percent, switches, labels, decibels";

const Code = { SET_TRACK_PARAMETER: 20, RANDOMIZE_PARAMETERS_WITH_RANGES: 84 };
const of = (calls, code) => calls.filter((c) => c.code === code).map((c) => c.payload);

export async function run(ctx) {
  const page = await openPage(ctx);
  const panel = page.getByTestId("parameter-panel");

  // The reverb's mix, an amount of 0 to 1, reads in percent and moves in percent.
  await page.getByRole("tab", { name: "Effects" }).click();
  await page.locator('[data-testid="effect-chain"][data-track-index="1"] [data-effect="Reverb"]').click();
  const editor = page.getByTestId("effect-parameters");
  const mixText = editor.getByTestId("param-reverb_mix-text");
  check((await mixText.textContent()) === "33 %", `the reverb's mix reads 33 % (${await mixText.textContent()})`);
  let mark = await callCount(page);
  await drag(page, editor.getByTestId("param-reverb_mix").getByRole("slider"), -12, { steps: 6 });
  await settle(page);
  const sent = of(await callsSince(page, mark), Code.SET_TRACK_PARAMETER).filter((p) => p.paramId === "reverb_mix").at(-1);
  check(sent !== undefined && sent.value > 0.33 && sent.value <= 1, `the drag raised the mix (${JSON.stringify(sent)})`);
  check((await mixText.textContent()) === `${Math.round(sent.value * 100)} %`, `the mix reads ${Math.round(sent.value * 100)} % (${await mixText.textContent()})`);

  // The EQ's on/off is a switch, not a knob reading 0 or 1.
  await page.getByRole("tab", { name: "Sound" }).click();
  const eq = panel.getByTestId("param-eq_enabled");
  await eq.scrollIntoViewIfNeeded();
  check((await eq.getByRole("slider").count()) === 0, "the EQ switch has no knob");
  const eqSwitch = eq.getByRole("button", { name: "EQ" });
  check((await eqSwitch.getAttribute("aria-pressed")) === "false" && (await eqSwitch.textContent()) === "OFF", "the EQ switch reads OFF");
  mark = await callCount(page);
  await eqSwitch.click();
  await settle(page);
  check(JSON.stringify(of(await callsSince(page, mark), Code.SET_TRACK_PARAMETER)) === JSON.stringify([{ trackIndex: 1, paramId: "eq_enabled", value: 1 }]), "a click turns the EQ on");
  check((await eqSwitch.textContent()) === "ON", "the switch reads ON");
  const texts = await panel.locator('[data-testid$="-text"]').allTextContents();
  const raw = texts.filter((t) => /^-?0\.\d+ %$/.test(t));
  check(raw.length === 0, `no amount reads as a fraction of a percent (${raw})`);
  await screenshot(page, ctx, "values-sound");

  // The randomiser's ranges: the filter's mode by its labels, the mix in percent.
  await page.getByRole("tab", { name: "Randomise" }).click();
  const modeFrom = page.getByRole("combobox", { name: "Mode from" });
  const labels = await modeFrom.locator("option").allTextContents();
  check(JSON.stringify(labels) === JSON.stringify(["Lowpass", "Highpass", "Bandpass", "Notch", "Comb"]), `the mode's range offers its labels (${labels})`);
  await modeFrom.selectOption({ label: "Bandpass" });
  await page.getByRole("combobox", { name: "Mode to" }).selectOption({ label: "Notch" });
  await page.getByRole("checkbox", { name: "Randomise Mode" }).check();
  const mixTo = page.getByRole("spinbutton", { name: "Mix to" }).first();
  check((await mixTo.inputValue()) === "100", `a mix's range ends at 100 (${await mixTo.inputValue()})`);
  await mixTo.fill("50");
  await page.getByRole("checkbox", { name: "Randomise Mix" }).first().check();
  mark = await callCount(page);
  await page.getByTestId("randomise-ranges").click();
  await settle(page);
  const ranges = of(await callsSince(page, mark), Code.RANDOMIZE_PARAMETERS_WITH_RANGES)[0]?.ranges ?? [];
  const mode = ranges.find((r) => r.paramId === "filter_type");
  const mix = ranges.find((r) => r.paramId.endsWith("_mix"));
  check(mode?.minValue === 2 && mode?.maxValue === 3, `the mode's range is Bandpass to Notch (${JSON.stringify(mode)})`);
  check(mix?.minValue === 0 && mix?.maxValue === 0.5, `the mix's range is 0 to 50 % (${JSON.stringify(mix)})`);
  await screenshot(page, ctx, "values-randomise");

  // The volume's tooltip and value in decibels.
  const fader = page.locator('[data-testid="track-row"][data-track-index="1"] [role="slider"]');
  check((await fader.getAttribute("aria-valuetext")) === "0.0 dB", `the kick's fader reads 0.0 dB (${await fader.getAttribute("aria-valuetext")})`);
  check((await fader.locator("xpath=ancestor::*[@title][1]").getAttribute("title")) === "Volume 0.0 dB", "the fader's tooltip says its volume in dB");
  check((await page.getByTestId("toast").count()) === 0, "no error was shown");
}
