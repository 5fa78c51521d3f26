// The pattern wheel as SVG markup. DOM-free, so the drawing is one string
// and the render replaces it whole.

export const WHEEL = Object.freeze({ size: 430, cx: 215, cy: 215, ring: 178, disc: 62 });
const POLY_FILL = 'rgba(107,143,77,0.09)';
const POLY_STROKE = 'rgba(107,143,77,0.5)';

/** Dot radius for n steps: larger dots while they fit. */
export const dotRadius = (n) => (n <= 8 ? 17 : n <= 12 ? 15 : 13);

const fmt = (v) => String(Math.round(v * 1000) / 1000);

/** Position of step i of n on the ring: step 0 at the top, then clockwise. */
export function stepPoint(i, n) {
  const a = ((i / n) * 360 - 90) * (Math.PI / 180);
  return { x: WHEEL.cx + Math.cos(a) * WHEEL.ring, y: WHEEL.cy + Math.sin(a) * WHEEL.ring };
}

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;');

/**
 * The whole drawing: ring, the hits' polygon (two hits and more), one dot per
 * step (current = the player's step or null), centre disc, name and step line.
 */
export function wheelSvg({ pattern, current, name, stepLine }) {
  const n = pattern.length;
  const { size, cx, cy, ring, disc } = WHEEL;
  const parts = [
    `<svg id="r-svg" xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}" role="img" aria-label="${esc(name)}">`,
    `<circle cx="${cx}" cy="${cy}" r="${ring}" fill="none" style="stroke:var(--stroke)"/>`,
  ];
  const hits = [];
  pattern.forEach((hit, i) => {
    if (hit) hits.push(stepPoint(i, n));
  });
  if (hits.length >= 2) {
    const points = hits.map((p) => `${fmt(p.x)},${fmt(p.y)}`).join(' ');
    parts.push(`<polygon points="${points}" fill="${POLY_FILL}" stroke="${POLY_STROKE}" stroke-width="1.5"/>`);
  }
  const r = dotRadius(n);
  pattern.forEach((hit, i) => {
    const p = stepPoint(i, n);
    const stroke = i === current ? 'stroke:var(--saffron);stroke-width:3' : 'stroke:var(--stroke);stroke-width:1';
    parts.push(`<circle class="dot" data-step="${i}" cx="${fmt(p.x)}" cy="${fmt(p.y)}" r="${r}" ` +
      `style="fill:var(${hit ? '--fern' : '--quiet'});${stroke}"/>`);
  });
  parts.push(
    `<circle cx="${cx}" cy="${cy}" r="${disc}" style="fill:var(--panel);stroke:var(--stroke)"/>`,
    `<text x="${cx}" y="213" text-anchor="middle" font-size="24" font-weight="700" style="fill:var(--ink)">${esc(name)}</text>`,
    `<text x="${cx}" y="233" text-anchor="middle" font-size="11" font-weight="600" ` +
      `style="fill:var(--ink2);font-family:var(--mono)">${esc(stepLine)}</text>`,
    '</svg>',
  );
  return parts.join('');
}
