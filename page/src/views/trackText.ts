// Colours that mark a track or a source, made readable as text: mixed with
// the theme's text colour, every track colour stands at 4.5:1 or more on
// every panel of the dark theme, and darker than itself on a light one.
import { trackColour } from "../store";

/** A marking colour as a text colour. */
export function readableColour(colour: string): string {
  return `color-mix(in srgb, ${colour} 60%, var(--color-ink-100))`;
}

/** The track's colour as the colour of its name. */
export function trackTextColour(index: number): string {
  return readableColour(trackColour(index));
}

/** The colour's red, green and blue (0..1), for "#rrggbb" and "hsl(h s% l%)"; null for any other form. */
function channels(colour: string): [number, number, number] | null {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour.trim());
  if (hex !== null) return [1, 2, 3].map((i) => parseInt(hex[i], 16) / 255) as [number, number, number];
  const hsl = /^hsl\(\s*([\d.]+)(?:deg)?[\s,]+([\d.]+)%[\s,]+([\d.]+)%\s*\)$/i.exec(colour.trim());
  if (hsl === null) return null;
  const [h, s, l] = [Number(hsl[1]), Number(hsl[2]) / 100, Number(hsl[3]) / 100];
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

/** The text colour that reads on a background of the colour: black where it
    stands at 4.5:1 there, else white. */
export function inkOn(colour: string): string {
  const c = channels(colour);
  if (c === null) return "#000";
  const [r, g, b] = c.map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return (luminance + 0.05) / 0.05 >= 4.5 ? "#000" : "#fff";
}
