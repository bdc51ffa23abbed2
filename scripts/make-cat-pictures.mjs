#!/usr/bin/env node
// Draws the cat pictures of the web build: one SVG per coat and picture name
// ("sit", "sleep", "loaf" — the loaf sits in its box), written to
// public/cats/<coat>/<picture>.svg. Run it again after changing a coat or a pose:
//   node scripts/make-cat-pictures.mjs
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "cats");

// fur, shade (ears, tail tip, outline), light (muzzle, chest), stripes or null,
// eyes, and line (closed eyes, mouth) where the usual dark line would vanish.
const COATS = {
  classical: { fur: "#9A7450", shade: "#5E4330", light: "#E9D6BC", stripes: "#5E4330", eyes: "#6E8B3D" },
  gray: { fur: "#9199A3", shade: "#5C636D", light: "#DADFE4", stripes: null, eyes: "#C9A227" },
  black: { fur: "#2F2B2A", shade: "#151312", light: "#4A4543", stripes: null, eyes: "#D9B43A", line: "#A39A93" },
  orange: { fur: "#E08E45", shade: "#A85D26", light: "#F6DDBF", stripes: "#B96A2E", eyes: "#7A9A3A" },
  cream: { fur: "#EBD5B3", shade: "#B8986E", light: "#FBF3E6", stripes: "#D2B48A", eyes: "#5C86A8" },
  smoke: { fur: "#6C6770", shade: "#3F3B43", light: "#B9B4BD", stripes: null, eyes: "#D08A3A" },
  chocolate: { fur: "#6E4732", shade: "#432A1D", light: "#B48A6C", stripes: null, eyes: "#D7A43C" },
};

const NOSE = "#E39A9A";
const INK = "#2B2620";

function svg(body, title) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200" width="200" height="200" role="img" aria-label="${title}">
<title>${title}</title>
${body}
</svg>
`;
}

function head(c, { cx, cy, closed = false }) {
  const line = c.line ?? INK;
  const eyes = closed
    ? `<path d="M${cx - 22} ${cy + 2} q8 7 16 0 M${cx + 6} ${cy + 2} q8 7 16 0" fill="none" stroke="${line}" stroke-width="3.2" stroke-linecap="round"/>`
    : `<ellipse cx="${cx - 15}" cy="${cy}" rx="6.5" ry="8" fill="${c.eyes}"/>
<ellipse cx="${cx + 15}" cy="${cy}" rx="6.5" ry="8" fill="${c.eyes}"/>
<ellipse cx="${cx - 15}" cy="${cy + 1}" rx="2.6" ry="6" fill="${INK}"/>
<ellipse cx="${cx + 15}" cy="${cy + 1}" rx="2.6" ry="6" fill="${INK}"/>
<circle cx="${cx - 13}" cy="${cy - 3}" r="1.8" fill="#FFFFFF"/>
<circle cx="${cx + 17}" cy="${cy - 3}" r="1.8" fill="#FFFFFF"/>`;
  const stripes = c.stripes
    ? `<path d="M${cx - 8} ${cy - 34} l3 12 M${cx} ${cy - 36} v13 M${cx + 8} ${cy - 34} l-3 12" stroke="${c.stripes}" stroke-width="3.5" stroke-linecap="round"/>`
    : "";
  return `<path d="M${cx - 40} ${cy - 12} L${cx - 34} ${cy - 50} L${cx - 12} ${cy - 34} Z" fill="${c.fur}" stroke="${c.shade}" stroke-width="3" stroke-linejoin="round"/>
<path d="M${cx + 40} ${cy - 12} L${cx + 34} ${cy - 50} L${cx + 12} ${cy - 34} Z" fill="${c.fur}" stroke="${c.shade}" stroke-width="3" stroke-linejoin="round"/>
<path d="M${cx - 33} ${cy - 20} L${cx - 31} ${cy - 41} L${cx - 19} ${cy - 32} Z" fill="${NOSE}" opacity="0.55"/>
<path d="M${cx + 33} ${cy - 20} L${cx + 31} ${cy - 41} L${cx + 19} ${cy - 32} Z" fill="${NOSE}" opacity="0.55"/>
<ellipse cx="${cx}" cy="${cy}" rx="44" ry="38" fill="${c.fur}" stroke="${c.shade}" stroke-width="3"/>
${stripes}
<ellipse cx="${cx}" cy="${cy + 16}" rx="20" ry="14" fill="${c.light}"/>
${eyes}
<path d="M${cx - 5} ${cy + 10} h10 l-5 6 Z" fill="${NOSE}" stroke-linejoin="round"/>
<path d="M${cx} ${cy + 16} q-5 6 -10 3 M${cx} ${cy + 16} q5 6 10 3" fill="none" stroke="${line}" stroke-width="2" stroke-linecap="round"/>
<path d="M${cx - 22} ${cy + 14} l-20 -4 M${cx - 22} ${cy + 19} l-20 3 M${cx + 22} ${cy + 14} l20 -4 M${cx + 22} ${cy + 19} l20 3" stroke="${c.shade}" stroke-width="1.6" stroke-linecap="round" opacity="0.7"/>`;
}

function sit(c) {
  const stripes = c.stripes
    ? `<path d="M62 120 q10 4 12 14 M138 120 q-10 4 -12 14 M58 146 q12 3 14 12 M142 146 q-12 3 -14 12" fill="none" stroke="${c.stripes}" stroke-width="4" stroke-linecap="round"/>`
    : "";
  return `<ellipse cx="100" cy="186" rx="62" ry="8" fill="${INK}" opacity="0.12"/>
<path d="M150 176 C184 172 188 136 168 122 C160 116 154 124 160 130 C172 142 166 162 146 164 Z" fill="${c.fur}" stroke="${c.shade}" stroke-width="3" stroke-linejoin="round"/>
<path d="M100 92 C56 92 46 140 52 170 C56 184 144 184 148 170 C154 140 144 92 100 92 Z" fill="${c.fur}" stroke="${c.shade}" stroke-width="3"/>
${stripes}
<path d="M100 108 C80 108 76 140 82 164 C88 172 112 172 118 164 C124 140 120 108 100 108 Z" fill="${c.light}"/>
<ellipse cx="80" cy="176" rx="15" ry="9" fill="${c.fur}" stroke="${c.shade}" stroke-width="3"/>
<ellipse cx="120" cy="176" rx="15" ry="9" fill="${c.fur}" stroke="${c.shade}" stroke-width="3"/>
${head(c, { cx: 100, cy: 74 })}`;
}

function sleep(c) {
  const stripes = c.stripes
    ? `<path d="M96 104 q6 10 2 20 M116 102 q6 12 2 22 M136 108 q4 10 0 18" fill="none" stroke="${c.stripes}" stroke-width="4" stroke-linecap="round"/>`
    : "";
  return `<ellipse cx="100" cy="176" rx="78" ry="9" fill="${INK}" opacity="0.12"/>
<path d="M24 150 C20 104 60 88 104 92 C150 96 182 118 178 150 C176 172 40 176 24 150 Z" fill="${c.fur}" stroke="${c.shade}" stroke-width="3"/>
${stripes}
<path d="M176 150 C172 170 120 178 84 172 C70 170 70 160 84 160 C116 162 150 158 166 146 Z" fill="${c.fur}" stroke="${c.shade}" stroke-width="3" stroke-linejoin="round"/>
<path d="M78 168 q-10 -2 -14 -8" fill="none" stroke="${c.shade}" stroke-width="3" stroke-linecap="round"/>
<g transform="translate(66 128) rotate(-12) scale(0.78) translate(-66 -128)">${head(c, { cx: 66, cy: 128, closed: true })}</g>
<path d="M150 58 h14 l-14 16 h14 M170 34 h10 l-10 12 h10" fill="none" stroke="${c.shade}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round" opacity="0.55"/>`;
}

function loaf(c) {
  const box = "#C9A36E";
  const boxShade = "#A5814F";
  return `<ellipse cx="100" cy="186" rx="74" ry="8" fill="${INK}" opacity="0.12"/>
<path d="M36 108 L164 108 L172 92 L44 92 Z" fill="${boxShade}"/>
${head(c, { cx: 100, cy: 86 })}
<ellipse cx="76" cy="118" rx="14" ry="9" fill="${c.fur}" stroke="${c.shade}" stroke-width="3"/>
<ellipse cx="124" cy="118" rx="14" ry="9" fill="${c.fur}" stroke="${c.shade}" stroke-width="3"/>
<path d="M30 116 L170 116 L166 182 L34 182 Z" fill="${box}" stroke="${boxShade}" stroke-width="3" stroke-linejoin="round"/>
<path d="M30 116 L12 136 L24 140 L36 122 Z M170 116 L188 136 L176 140 L164 122 Z" fill="${box}" stroke="${boxShade}" stroke-width="3" stroke-linejoin="round"/>
<path d="M84 146 h32" stroke="${boxShade}" stroke-width="4" stroke-linecap="round" opacity="0.7"/>`;
}

const PICTURES = { sit, sleep, loaf };

for (const [coat, colours] of Object.entries(COATS)) {
  for (const [name, draw] of Object.entries(PICTURES)) {
    const file = join(out, coat, `${name}.svg`);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, svg(draw(colours), `A ${coat} cat (${name})`));
  }
}
console.log(`cat pictures written to ${out}`);
