import { afterEach, describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import { Code } from "../bridge/codes";
import { renderPage, settle } from "../views/testPage";
import { accentInUse, DEFAULT_ACCENT, DEFAULT_PRIMARY, PAGE_ACCENT, settingsOf, themeLook, zoomFor, type Theme } from "./settings";

const theme = (primaryColor: string, accentColor = DEFAULT_ACCENT, uiScale: number | null = 1): Theme => ({ primaryColor, accentColor, uiScale });
/** The lightness of an "hsl(h s% l%)" value, 0..100. */
const lightness = (v: string | undefined) => Number(/hsl\(\S+ \S+% (\S+)%\)/.exec(v ?? "")?.[1] ?? Number.NaN);
const hue = (v: string | undefined) => Number(/hsl\((\S+) /.exec(v ?? "")?.[1] ?? Number.NaN);
const root = document.documentElement;
const variable = (name: string) => root.style.getPropertyValue(name);

const windowSize = (width: number, height: number) => {
  Object.assign(window, { innerWidth: width, innerHeight: height });
  window.dispatchEvent(new Event("resize"));
};

afterEach(() => {
  root.removeAttribute("style");
  delete root.dataset.theme;
  windowSize(1024, 768);
});

describe("the window scale", () => {
  it.each([
    [1, 980, 800, 1],
    [0.75, 980, 800, 0.75],
    // The smallest window has no room to grow the page.
    [1.25, 980, 800, 1],
    [1.25, 1225, 1000, 1.25],
    [2, 1470, 2000, 1.5],
    [1.5, 1200, 1600, 1.224],
    [1.5, 2000, 700, 1],
  ])("%f in a window of %i x %i draws the page at %f", (scale, width, height, zoom) => {
    expect(zoomFor(scale, width, height)).toBe(zoom);
  });
});

describe("the look of a theme", () => {
  it.each([
    { name: "the default colours keep the page's own look", t: theme(DEFAULT_PRIMARY), mode: "dark", panel: null, white: false, accent: null, zoom: 1 },
    { name: "no theme read yet", t: null, mode: "dark", panel: null, white: false, accent: null, zoom: 1 },
    { name: "a dark blue", t: theme("#203050"), mode: "dark", panel: [5, 21], hue: 220, white: false, accent: null, zoom: 1 },
    { name: "a pale paper colour", t: theme("#f2ede4"), mode: "light", panel: [84, 96], hue: 39, white: true, accent: null, zoom: 1 },
    { name: "an accent of its own", t: theme(DEFAULT_PRIMARY, "#22cc88"), mode: "dark", panel: null, white: false, accent: "#22cc88", zoom: 1 },
    { name: "a larger window scale", t: theme(DEFAULT_PRIMARY, DEFAULT_ACCENT, 1.5), mode: "dark", panel: null, white: false, accent: null, zoom: 1.5 },
    { name: "no stored scale", t: theme(DEFAULT_PRIMARY, DEFAULT_ACCENT, null), mode: "dark", panel: null, white: false, accent: null, zoom: 1 },
  ])("$name", ({ t, mode, panel, hue: h, white, accent, zoom }) => {
    const look = themeLook(t);
    expect(look.mode).toBe(mode);
    expect(look.zoom).toBe(zoom);
    const v = look.variables;
    if (panel === null) expect(v["--color-panel-900"]).toBeUndefined();
    else {
      const l = lightness(v["--color-panel-900"]);
      expect(l).toBeGreaterThanOrEqual(panel[0]);
      expect(l).toBeLessThanOrEqual(panel[1]);
      expect(Math.abs(hue(v["--color-panel-900"]) - (h ?? 0))).toBeLessThanOrEqual(2);
      // The ink stands apart from the panels: light on dark, dark on light.
      expect(Math.abs(lightness(v["--color-ink-100"]) - l)).toBeGreaterThan(60);
      // The panels keep their order from the page's back to its raised parts.
      const ladder = ["950", "900", "850", "800", "700", "600"].map((p) => lightness(v[`--color-panel-${p}`]));
      const steps = ladder.slice(1).map((x, i) => x - ladder[i]);
      expect(steps.every((d) => (mode === "light" ? d <= 0 : d >= 0))).toBe(true);
    }
    expect(v["--color-white"] !== undefined).toBe(white);
    if (white) expect(lightness(v["--color-white"])).toBeLessThan(20);
    expect(v["--color-accent"]).toBe(accent ?? undefined);
  });

  it("names as the accent in use the page's own while none is chosen, else the chosen one", () => {
    expect(accentInUse(theme(DEFAULT_PRIMARY))).toBe(PAGE_ACCENT);
    expect(accentInUse(theme(DEFAULT_PRIMARY, "#22cc88"))).toBe("#22cc88");
  });
});

describe("the theme on the page", () => {
  it("is read at the start and shown on the document, the scale within the window", async () => {
    windowSize(1960, 1600);
    await renderPage((fake) => fake.handle(Code.GET_THEME_PREFERENCES, JSON.stringify({ primaryColor: "#f2ede4", accentColor: "#d04a2a", uiScale: 1.25 }, null, 2)));
    await waitFor(() => expect(root.dataset.theme).toBe("light"));
    expect(root.style.zoom).toBe("1.25");
    expect(lightness(variable("--color-panel-900"))).toBeGreaterThan(80);
    expect(variable("--color-accent")).toBe("#d04a2a");
    expect(root.style.colorScheme).toBe("light");
    windowSize(1100, 900);
    expect(root.style.zoom).toBe("1.122");
    windowSize(980, 800);
    expect(root.style.zoom).toBe("");
  });

  it("follows a change, takes a refused one back, and returns to the page's own look", async () => {
    const { store, fake } = await renderPage();
    const settings = settingsOf(store);
    await waitFor(() => expect(settings.getState().theme).not.toBeNull());
    expect(root.dataset.theme).toBe("dark");
    expect(root.style.zoom).toBe("");
    expect(variable("--color-panel-900")).toBe("");

    await settings.setTheme({ uiScale: 0.75 });
    await settings.setTheme({ primaryColor: "#f2ede4" });
    expect(root.style.zoom).toBe("0.75");
    expect(root.dataset.theme).toBe("light");
    expect(fake.callsOf(Code.SET_THEME_PREFERENCES)).toEqual([
      { primaryColor: "", accentColor: "", uiScale: 0.75 },
      { primaryColor: "#f2ede4", accentColor: "" },
    ]);

    fake.handle(Code.SET_THEME_PREFERENCES, JSON.stringify({ success: false, error: "Failed to save theme preferences" }));
    await settings.setTheme({ primaryColor: "#203050", uiScale: 2 });
    await settle();
    expect(root.dataset.theme).toBe("light");
    expect(root.style.zoom).toBe("0.75");
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Failed to save theme preferences"]);

    fake.handle(Code.SET_THEME_PREFERENCES, JSON.stringify({ success: true }));
    await settings.setTheme({ primaryColor: DEFAULT_PRIMARY, uiScale: 1 });
    expect(root.dataset.theme).toBe("dark");
    expect(root.style.zoom).toBe("");
    expect(variable("--color-panel-900")).toBe("");
    expect(variable("--color-white")).toBe("");
  });
});
