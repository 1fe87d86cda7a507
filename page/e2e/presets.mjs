// A user changes the song, saves it, loads another preset, saves and imports
// presets, routes a track's MIDI, follows an update notice and answers the
// quit prompt. The test checks the calls the fake bridge recorded and what the page shows.
import { callCount, callsSince, check, openPage, screenshot, settle } from "./harness.mjs";

export const name = "presets: save, load, voice preset, import; settings, update notice, quit prompt";

const Code = { SAVE_STATE: 50, LOAD_PRESET_DIRECT: 70, SAVE_VOICE_PRESET: 141, LOAD_PRESET_FROM_DATA: 180, SET_TRACK_MIDI_OUTPUT: 223, OPEN_URL: 79, CHECK_FOR_UPDATES: 146, RESOLVE_QUIT_PROMPT: 233 };
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const of = (calls, code) => calls.filter((c) => c.code === code).map((c) => c.payload);
const cell = (page, track, step) => page.locator(`[data-step-cell][data-track-index="${track}"][data-step-index="${step}"]`);

async function waitFor(page, what, fn, arg) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 3000 });
  } catch {
    check(false, what);
  }
}

export async function run(ctx) {
  const page = await openPage(ctx);
  await page.getByRole("tab", { name: "Presets" }).click();
  const rows = page.getByTestId("preset-row");
  const current = page.getByTestId("current-preset");
  const mark = page.getByTestId("preset-modified");
  await waitFor(page, "the two demo presets are listed", () => document.querySelectorAll('[data-testid="preset-row"]').length === 2);
  check((await current.textContent()) === "Unsaved song", `no preset is current at first (${await current.textContent()})`);
  check((await mark.count()) === 0, "an untouched song has no modified mark");

  // A step changes the song: the mark appears; saving makes it the current preset without the mark.
  await cell(page, 1, 3).click();
  await mark.waitFor({ timeout: 3000 }).catch(() => check(false, "a changed song shows the modified mark"));
  let from = await callCount(page);
  await page.getByTestId("preset-save").click();
  await waitFor(page, "the saved song becomes current", () => document.querySelector('[data-testid="current-preset"]')?.textContent === "Song 1");
  check((await callsSince(page, from)).some((c) => c.code === Code.SAVE_STATE), "Save sent SAVE_STATE");
  check((await rows.count()) === 3 && (await mark.count()) === 0, "the list shows the saved song and the mark is gone");

  // Loading another preset: its path is sent, the song and its name are shown.
  await cell(page, 1, 5).click();
  await mark.waitFor({ timeout: 3000 }).catch(() => check(false, "the mark returns after another change"));
  from = await callCount(page);
  const half = rows.filter({ hasText: "Half Time" });
  const halfPath = await half.getAttribute("data-path");
  await half.locator("button").first().click();
  // The edit is unsaved: the page asks first, and the user lets it go.
  await page.getByTestId("discard-prompt").waitFor({ timeout: 3000 }).catch(() => check(false, "loading over unsaved changes asks first"));
  check(of(await callsSince(page, from), Code.LOAD_PRESET_DIRECT).length === 0, "nothing loads before the answer");
  await page.getByRole("button", { name: "Discard changes" }).click();
  await waitFor(page, "the loaded preset becomes current", () => document.querySelector('[data-testid="current-preset"]')?.textContent === "Half Time");
  check(same(of(await callsSince(page, from), Code.LOAD_PRESET_DIRECT), [{ filePath: halfPath }]), "Load sent the preset's path");
  check((await page.getByTestId("tempo").inputValue()).startsWith("86"), `the loaded song's tempo shows (${await page.getByTestId("tempo").inputValue()})`);
  check(!(await page.evaluate(() => window.quaroPage.steps(1)[5])), "the loaded song replaced the edited steps");

  // A voice preset of the selected track, then a preset file imported from disk.
  from = await callCount(page);
  await page.getByTestId("voice-preset-name").fill("Punchy");
  await page.getByTestId("voice-preset-save").click();
  await page.getByTestId("voice-preset-row").filter({ hasText: "Punchy" }).waitFor({ timeout: 3000 }).catch(() => check(false, "the saved voice preset is listed"));
  const voiceSaves = of(await callsSince(page, from), Code.SAVE_VOICE_PRESET);
  const track = await page.evaluate(() => window.quaroPage.tracks()[1]);
  check(voiceSaves.length === 1 && voiceSaves[0].trackIndex === 1 && voiceSaves[0].filename === "Punchy" && voiceSaves[0].voiceType !== "", `Save voice sent the track, name and voice type (${JSON.stringify(voiceSaves)}, ${track.name})`);

  from = await callCount(page);
  await page.getByTestId("preset-import-file").setInputFiles({ name: "Groove.quaro", mimeType: "application/xml", buffer: Buffer.from('<?xml version="1.0"?><QuaroPreset/>') });
  await waitFor(page, "the import answered", () => document.body.textContent.includes("Preset loaded: Groove"));
  check(same(of(await callsSince(page, from), Code.LOAD_PRESET_FROM_DATA), [{ xmlContent: '<?xml version="1.0"?><QuaroPreset/>', fileName: "Groove" }]), "Import sent the file's text and name");
  // A preset file dropped on the song presets is imported the same way; another file is refused on the page.
  from = await callCount(page);
  const drop = (name, text) =>
    page.evaluate(([name, text]) => {
      const data = new DataTransfer();
      data.items.add(new File([text], name));
      const target = document.querySelector('[data-testid="preset-list"]');
      for (const type of ["dragover", "drop"]) target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }, [name, text]);
  await drop("kick.wav", "RIFF");
  await drop("Dropped.quaro", "<QuaroPreset/>");
  await waitFor(page, "the dropped preset was loaded", () => document.body.textContent.includes("Preset loaded: Dropped"));
  check(same(of(await callsSince(page, from), Code.LOAD_PRESET_FROM_DATA), [{ xmlContent: "<QuaroPreset/>", fileName: "Dropped" }]), "only the dropped preset file was sent");
  check((await page.locator("body").textContent()).includes("kick.wav is not a song preset"), "a dropped file of another kind is refused with a message");
  await screenshot(page, ctx, "presets");

  // Settings: route the first drum track to a MIDI output.
  await page.getByRole("tab", { name: "Settings" }).click();
  // The accent well shows the accent the page draws with.
  const drawn = await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.style.color = "var(--color-accent)";
    document.body.append(probe);
    const rgb = getComputedStyle(probe).color;
    probe.remove();
    return rgb;
  });
  const well = await page.getByTestId("accent-colour-code").inputValue();
  const hex = (rgb) => "#" + rgb.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, "0")).join("");
  check(hex(drawn) === `#${well.replace(/^#/, "").toLowerCase()}`, `the accent well shows the page's accent (well ${well}, page ${drawn})`);
  const midi = page.locator('[data-testid="track-midi-out"][data-track-index="1"]');
  await midi.waitFor({ timeout: 3000 }).catch(() => check(false, "each drum track offers its MIDI output"));
  from = await callCount(page);
  await midi.selectOption("midi-out-2");
  await settle(page);
  check(same(of(await callsSince(page, from), Code.SET_TRACK_MIDI_OUTPUT), [{ trackIndex: 1, identifier: "midi-out-2", name: "Virtual Synth Bus" }]), "the choice sent the track's MIDI output");
  check((await midi.inputValue()) === "midi-out-2", "the track shows its MIDI output");
  check((await page.getByTestId("audio-device").count()) === 1, "the standalone demo shows its audio devices");

  // An update notice only when the check returns a record; its link goes through the engine.
  check((await page.getByTestId("update-notice").count()) === 0, "no notice without an update record");
  await page.evaluate(() => window.quaroFakeBridge.handle(146, [{ version: "2027.02.001", descriptionTitle: "Quaro 2027.02", descriptionBody: "Faster voices.", descriptionVideoLink: "", macDownloadUrl: "https://example.com/mac", windowsDownloadUrl: "https://example.com/win" }]));
  await page.getByRole("button", { name: "Check for updates" }).click();
  await page.getByTestId("update-notice").waitFor({ timeout: 3000 }).catch(() => check(false, "the update record shows a notice"));
  await screenshot(page, ctx, "settings");
  from = await callCount(page);
  await page.getByRole("button", { name: "Download for Windows" }).click();
  await settle(page);
  check(same(of(await callsSince(page, from), Code.OPEN_URL), [{ url: "https://example.com/win" }]), "the link was opened through OPEN_URL");

  // The standalone application asks before quitting; the answer goes back.
  await page.evaluate(() => window.quaroFakeBridge.emit("standaloneQuitPrompt", { presetName: "Half Time" }));
  const dialog = page.getByRole("alertdialog");
  await dialog.waitFor({ timeout: 3000 }).catch(() => check(false, "the quit prompt is shown"));
  check((await dialog.textContent()).includes("Half Time"), "the prompt names the song");
  from = await callCount(page);
  await dialog.getByRole("button", { name: "Don't save" }).click();
  await settle(page);
  check(same(of(await callsSince(page, from), Code.RESOLVE_QUIT_PROMPT), [{ choice: "dontSave" }]), "the choice was sent");
  check((await dialog.count()) === 0, "the prompt closes");
}
