// A user starts a new song over the song the page starts with (in no file),
// then with unsaved changes starts a new song, opens one, imports one and
// loads a factory preset: each time the page asks first; Cancel keeps the
// song, Save first saves it, Discard lets it go. The factory presets offer no
// delete. The test checks the calls the fake bridge recorded and what the page shows.
import { callCount, callsSince, check, openPage, screenshot, settle } from "./harness.mjs";

export const name = "unsaved changes: asked before new, open, import and load; factory presets kept";

const Code = { SAVE_STATE: 50, LOAD_STATE: 51, NEW_STATE: 52, LOAD_PRESET_DIRECT: 70, LOAD_PRESET_FROM_DATA: 180 };
const cell = (page, track, step) => page.locator(`[data-step-cell][data-track-index="${track}"][data-step-index="${step}"]`);
const codesOf = (calls) => calls.map((c) => c.code);

export async function run(ctx) {
  const page = await openPage(ctx);
  await page.getByRole("tab", { name: "Presets" }).click();
  const rows = page.getByTestId("preset-row");
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="preset-row"]').length === 2);
  const prompt = page.getByTestId("discard-prompt");
  const mark = page.getByTestId("preset-modified");

  // The song the page starts with is in no file (as a song the host restores):
  // though it reads as unmodified, New asks first; Discard gives a new song,
  // which holds nothing, so New again asks nothing.
  check((await mark.count()) === 0, "the song the page starts with reads as unmodified");
  let from = await callCount(page);
  await page.getByTestId("preset-new").click();
  await prompt.waitFor({ timeout: 3000 }).catch(() => check(false, "a song in no file is not replaced without a question"));
  check(!codesOf(await callsSince(page, from)).includes(Code.NEW_STATE), "nothing is replaced before the answer");
  await prompt.getByRole("button", { name: "Discard changes" }).click();
  await page.waitForFunction(() => window.quaroPage.tracks().length === 1, null, { timeout: 3000 });
  await page.getByTestId("toast").filter({ hasText: "New song" }).waitFor({ timeout: 3000 }).catch(() => check(false, "the toast says New song"));
  from = await callCount(page);
  await page.getByTestId("preset-new").click();
  await settle(page);
  check((await prompt.count()) === 0 && codesOf(await callsSince(page, from)).includes(Code.NEW_STATE), "a song that holds nothing is replaced without a question");

  // A change, then New: asked; Cancel keeps the song.
  await page.getByTestId("add-track").click();
  await page.locator('button[data-voice="ZibKick1Voice"]').click();
  await page.waitForFunction(() => window.quaroPage.tracks().length === 2);
  await cell(page, 1, 2).click();
  await mark.waitFor({ timeout: 3000 }).catch(() => check(false, "the changed song shows the modified mark"));
  from = await callCount(page);
  await page.getByTestId("preset-new").click();
  await prompt.waitFor({ timeout: 3000 }).catch(() => check(false, "a new song over unsaved changes asks first"));
  check((await prompt.textContent()).includes("start a new song"), `the question names the action (${await prompt.textContent()})`);
  await screenshot(page, ctx, "unsaved-prompt");
  await prompt.getByRole("button", { name: "Cancel" }).click();
  await settle(page);
  check((await prompt.count()) === 0, "Cancel closes the question");
  check(!codesOf(await callsSince(page, from)).includes(Code.NEW_STATE), "Cancel starts no new song");
  check(await page.evaluate(() => window.quaroPage.steps(1)[2]), "the song keeps its step");

  // Open…: asked; Save first saves, then opens.
  from = await callCount(page);
  await page.getByRole("button", { name: "Open…" }).click();
  await prompt.waitFor({ timeout: 3000 });
  await prompt.getByRole("button", { name: "Save first…" }).click();
  await settle(page);
  const saved = codesOf(await callsSince(page, from)).filter((c) => c === Code.SAVE_STATE || c === Code.LOAD_STATE);
  check(JSON.stringify(saved) === JSON.stringify([Code.SAVE_STATE, Code.LOAD_STATE]), `Save first saves, then opens (${saved})`);

  // Another change; a factory preset: asked; Discard loads it.
  await cell(page, 1, 6).click();
  await mark.waitFor({ timeout: 3000 });
  from = await callCount(page);
  const half = rows.filter({ hasText: "Half Time" });
  await half.locator("button").first().click();
  await prompt.waitFor({ timeout: 3000 });
  check(!codesOf(await callsSince(page, from)).includes(Code.LOAD_PRESET_DIRECT), "nothing loads before the answer");
  await prompt.getByRole("button", { name: "Discard changes" }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="current-preset"]')?.textContent === "Half Time", null, { timeout: 3000 });
  check(codesOf(await callsSince(page, from)).includes(Code.LOAD_PRESET_DIRECT), "Discard loads the preset");

  // Import over a change: asked; Escape is Cancel.
  await page.getByRole("tab", { name: "Sound" }).click();
  await cell(page, 1, 9).click();
  await page.getByRole("tab", { name: "Presets" }).click();
  await mark.waitFor({ timeout: 3000 });
  from = await callCount(page);
  await page.getByTestId("preset-import-file").setInputFiles({ name: "Groove.quaro", mimeType: "application/xml", buffer: Buffer.from('<?xml version="1.0"?><QuaroPreset/>') });
  await prompt.waitFor({ timeout: 3000 }).catch(() => check(false, "an import over unsaved changes asks first"));
  await prompt.getByRole("button", { name: "Cancel" }).focus();
  await page.keyboard.press("Escape");
  await settle(page);
  check((await prompt.count()) === 0 && !codesOf(await callsSince(page, from)).includes(Code.LOAD_PRESET_FROM_DATA), "Escape cancels the import");

  // The factory presets offer no delete; the user's own do.
  for (const factory of ["Demo Kit", "Half Time"]) {
    const row = rows.filter({ hasText: factory });
    check((await row.getByTestId("preset-delete").count()) === 0 && (await row.getByText("Built-in", { exact: true }).count()) === 1, `${factory} is marked built-in and has no delete`);
  }
  const own = rows.filter({ hasText: "Song 1" });
  check((await own.getByTestId("preset-delete").count()) === 1, "the saved song can be deleted");
  check((await page.getByTestId("toast").filter({ hasText: /rror/ }).count()) === 0, "no error was shown");
}
