// Small sRGB colour arithmetic for the themes: parsing hex colours, mixing, turning hues, and the
// WCAG contrast ratio used to keep text readable.

/** Channels 0-255 and alpha 0-1. */
export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

/** Reads "#rgb", "#rrggbb" or "#rrggbbaa" (alpha last); throws on anything else. */
export function parseHex(hex: string): Rgba {
  const digits = hex.replace(/^#/, "");
  if (!/^([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(digits)) throw new Error(`not a hex colour: ${hex}`);
  const full =
    digits.length === 3
      ? digits
          .split("")
          .map((digit) => digit + digit)
          .join("")
      : digits;
  const channel = (index: number) => parseInt(full.slice(index * 2, index * 2 + 2), 16);
  return { r: channel(0), g: channel(1), b: channel(2), a: full.length === 8 ? channel(3) / 255 : 1 };
}

/** "#rrggbb" of the colour's channels (alpha dropped). */
export function toHex({ r, g, b }: Rgba): string {
  const part = (value: number) =>
    Math.round(Math.min(255, Math.max(0, value)))
      .toString(16)
      .padStart(2, "0");
  return `#${part(r)}${part(g)}${part(b)}`;
}

/** The opaque colour seen when `top` (possibly translucent) is drawn over the opaque `bottom`. */
export function composite(top: Rgba, bottom: Rgba): Rgba {
  const mixChannel = (upper: number, lower: number) => upper * top.a + lower * (1 - top.a);
  return {
    r: mixChannel(top.r, bottom.r),
    g: mixChannel(top.g, bottom.g),
    b: mixChannel(top.b, bottom.b),
    a: 1,
  };
}

/** `amount` (0-1) of `to` mixed into `from`, channel by channel in sRGB. */
export function mix(from: Rgba, to: Rgba, amount: number): Rgba {
  const channel = (a: number, b: number) => a + (b - a) * amount;
  return { r: channel(from.r, to.r), g: channel(from.g, to.g), b: channel(from.b, to.b), a: 1 };
}

/** WCAG relative luminance of an opaque colour. */
export function luminance({ r, g, b }: Rgba): number {
  const linear = (value: number) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** WCAG contrast ratio (1 to 21) of two opaque colours. */
export function contrastRatio(first: Rgba, second: Rgba): number {
  const [light, dark] = [luminance(first), luminance(second)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

/**
 * The colour with its hue turned by `degrees`, keeping its lightness and its saturation (raised to
 * `minSaturation`, 0-1, when lower; a grey stays grey).
 */
export function rotateHue(colour: Rgba, degrees: number, minSaturation = 0): Rgba {
  const r = colour.r / 255;
  const g = colour.g / 255;
  const b = colour.b / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const lightness = (max + min) / 2;
  const delta = max - min;
  if (delta === 0) return { ...colour, a: 1 };
  const saturation = Math.min(1, Math.max(minSaturation, delta / (1 - Math.abs(2 * lightness - 1))));
  let hue = max === r ? ((g - b) / delta) % 6 : max === g ? (b - r) / delta + 2 : (r - g) / delta + 4;
  hue = (((hue * 60 + degrees) % 360) + 360) % 360;
  const chroma = (1 - Math.abs(2 * lightness - 1)) * saturation;
  const x = chroma * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = lightness - chroma / 2;
  const [r1, g1, b1] =
    hue < 60
      ? [chroma, x, 0]
      : hue < 120
        ? [x, chroma, 0]
        : hue < 180
          ? [0, chroma, x]
          : hue < 240
            ? [0, x, chroma]
            : hue < 300
              ? [x, 0, chroma]
              : [chroma, 0, x];
  return { r: (r1 + m) * 255, g: (g1 + m) * 255, b: (b1 + m) * 255, a: 1 };
}

/**
 * `colour` moved towards `toward` in 5 % steps until, written as "#rrggbb", it reaches `ratio`
 * against `background`; gives that hex text (`toward`'s when no step does).
 */
export function withContrast(colour: Rgba, background: Rgba, toward: Rgba, ratio: number): string {
  for (let step = 0; step <= 20; step++) {
    const candidate = toHex(mix(colour, toward, step / 20));
    if (contrastRatio(parseHex(candidate), background) >= ratio) return candidate;
  }
  return toHex(toward);
}

/** CIE L*a*b* of an opaque sRGB colour (D65 white). */
export function toLab(colour: Rgba): { l: number; a: number; b: number } {
  const linear = (value: number) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const [r, g, b] = [linear(colour.r), linear(colour.g), linear(colour.b)];
  const x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const f = (t: number) => (t > 216 / 24389 ? Math.cbrt(t) : ((24389 / 27) * t + 16) / 116);
  return { l: 116 * f(y) - 16, a: 500 * (f(x) - f(y)), b: 200 * (f(y) - f(z)) };
}

/** How far apart two colours look: the distance of their L*a*b* values (CIE76; about 2.3 is just noticeable). */
export function colourDifference(first: Rgba, second: Rgba): number {
  const p = toLab(first);
  const q = toLab(second);
  return Math.hypot(p.l - q.l, p.a - q.a, p.b - q.b);
}
