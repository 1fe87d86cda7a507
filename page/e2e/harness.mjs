// Small helpers shared by the browser tests.
import { mkdir, readFile } from "node:fs/promises";
import { join } from "node:path";

export class CheckFailed extends Error {}

/** Fails the running test with `what` unless `condition` holds. */
export function check(condition, what) {
  if (!condition) throw new CheckFailed(what);
}

/** A fresh tab on the served page, with the demo engine ready. Requests that
    leave the loopback server are refused and any script error fails the test. */
export async function openPage(ctx, { width = 980, height = 800 } = {}) {
  const page = await ctx.context.newPage();
  await page.setViewportSize({ width, height });
  page.on("pageerror", (error) => ctx.errors.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") ctx.errors.push(`console error: ${message.text()}`);
  });
  await page.route("**/*", (route) => (route.request().url().startsWith(ctx.url) ? route.continue() : route.abort()));
  await page.goto(ctx.url);
  await page.waitForFunction(() => window.quaroPage?.ready === true && window.quaroFakeBridge !== undefined, null, { timeout: 10_000 });
  ctx.pages.push(page);
  return page;
}

const readJson = async (path) => JSON.parse(await readFile(new URL(path, import.meta.url), "utf8"));

/** A fresh tab playing the shipped demo song: the engine's own snapshot of
    it (demoSong.json, kept current by a native test), each parameter given
    back the registry's definition that the file leaves out. */
export async function openDemoSong(ctx, size) {
  const page = await openPage(ctx, size);
  const song = await readJson("./demoSong.json");
  const definitions = new Map((await readJson("../src/views/parameterCatalogue.json")).map((d) => [d.id, { ...d, description: "" }]));
  const steps = (v) => new Array(64).fill(v);
  const tracks = song.tracks.map((t) => ({
    ...t,
    parameters: t.parameters.map((p) => ({ automation: steps(false), automationValues: steps(null), ...p, ...(definitions.has(p.id) ? { registryDef: definitions.get(p.id) } : {}) })),
  }));
  await page.evaluate((full) => window.quaroDemoEngine.loadSong(full), { ...song.state, tracks });
  await page.waitForFunction((n) => window.quaroPage.tracks().length === n, tracks.length);
  return page;
}

export async function screenshot(page, ctx, name) {
  await mkdir(ctx.resultsDir, { recursive: true });
  const path = join(ctx.resultsDir, `${name}.png`);
  await page.screenshot({ path });
  ctx.report(`screenshot ${path}`);
  return path;
}

/** The calls the fake bridge recorded since `from`, as {code, payload}. */
export function callsSince(page, from) {
  return page.evaluate((n) => window.quaroFakeBridge.calls.slice(n).map((c) => ({ code: c.code, payload: c.payload })), from);
}

export function callCount(page) {
  return page.evaluate(() => window.quaroFakeBridge.calls.length);
}

/** Resolves once the page has answered every call it made (the demo engine answers within a few ms). */
export async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 60)));
}

/** The centre of `locator`'s box, in page pixels. */
export async function centre(locator) {
  const b = await locator.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

/** Drags the centre of `locator` vertically by `dy` pixels (up is negative), in small moves. */
export async function drag(page, locator, dy, { modifier, steps = 8 } = {}) {
  // A user scrolls a control into sight before taking it.
  await locator.scrollIntoViewIfNeeded();
  const { x, y } = await centre(locator);
  if (modifier) await page.keyboard.down(modifier);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + dy, { steps });
  await page.mouse.up();
  if (modifier) await page.keyboard.up(modifier);
}
