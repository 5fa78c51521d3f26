// The key wheel as SVG markup: twelve major keys on the outer ring, their
// relative minors on the inner ring, the selected key in the centre. DOM-free.
import { SLOTS, ringDistance, sigText } from './keys.js';

export const WHEEL = Object.freeze({
  size: 430, cx: 215, cy: 215,
  outer: Object.freeze({ rIn: 155, rOut: 212 }),
  inner: Object.freeze({ rIn: 101, rOut: 149 }),
  // Each segment gives up this much of its 30° at both ends: 2.8° between neighbours.
  gapDeg: 1.4,
  majorR: 184, minorR: 125, disc: 61,
});

// Colours as inline style: var() inside SVG presentation attributes is unreliable.
export const LACQUER_20 = 'rgba(173,36,33,0.20)';
const PORCELAIN_80 = 'rgba(242,235,219,0.8)';

const fmt = (v) => String(Math.round(v * 1000) / 1000);
const rad = (deg) => (deg * Math.PI) / 180;

/** Point at radius r and angle deg (clockwise on screen, 0° = three o'clock). */
function at(r, deg) {
  return [WHEEL.cx + r * Math.cos(rad(deg)), WHEEL.cy + r * Math.sin(rad(deg))];
}

/** Centre angle of slot i: slot 0 at twelve o'clock (−90°), slot 1 at one o'clock. */
export const slotAngle = (i) => 30 * i - 90;

/** Outline of slot i's segment between two radii: outer arc clockwise, inner arc back. */
export function segmentPath(i, rIn, rOut) {
  const a0 = slotAngle(i) - 15 + WHEEL.gapDeg;
  const a1 = slotAngle(i) + 15 - WHEEL.gapDeg;
  const p = (r, a) => at(r, a).map(fmt).join(' ');
  return `M${p(rOut, a0)} A${rOut} ${rOut} 0 0 1 ${p(rOut, a1)} L${p(rIn, a1)} ` +
    `A${rIn} ${rIn} 0 0 0 ${p(rIn, a0)} Z`;
}

/**
 * Fill of slot i on a ring (isInner) for the selection {index, isMin}: the
 * selected key solid lacquer; its relative on the other ring and its two
 * neighbours on its own ring light; the rest quiet.
 */
export function segmentFill(i, isInner, { index, isMin }) {
  const selectedRing = isInner === isMin;
  if (i === index) return selectedRing ? 'var(--lacquer)' : LACQUER_20;
  return selectedRing && ringDistance(i, index) === 1 ? LACQUER_20 : 'var(--quiet)';
}

function text(x, y, body, { size, weight, fill, mono = false }) {
  const style = [fill && `fill:${fill}`, mono && 'font-family:var(--mono)'].filter(Boolean).join(';');
  return `<text x="${fmt(x)}" y="${fmt(y)}" text-anchor="middle" font-size="${size}"` +
    (weight ? ` font-weight="${weight}"` : '') + (style ? ` style="${style}"` : '') +
    ` pointer-events="none">${body}</text>`;
}

function segment(i, isInner, sel) {
  const { rIn, rOut } = isInner ? WHEEL.inner : WHEEL.outer;
  return `<path class="svgseg" data-i="${i}" data-min="${isInner ? 1 : 0}" d="${segmentPath(i, rIn, rOut)}" ` +
    `style="fill:${segmentFill(i, isInner, sel)};stroke:var(--stroke);cursor:pointer"/>`;
}

function labels(i, sel) {
  const s = SLOTS[i];
  const outerOn = i === sel.index && !sel.isMin;
  const innerOn = i === sel.index && sel.isMin;
  const [mx, my] = at(WHEEL.majorR, slotAngle(i));
  const [nx, ny] = at(WHEEL.minorR, slotAngle(i));
  return text(mx, my, s.maj, { size: 16, weight: 600, fill: outerOn ? 'var(--porcelain)' : 'var(--ink)' }) +
    text(mx, my + 13, sigText(s.acc), { size: 9, fill: outerOn ? PORCELAIN_80 : 'var(--ink3)', mono: true }) +
    text(nx, ny + 4, s.min, { size: 12, weight: 600, fill: innerOn ? 'var(--porcelain)' : 'var(--ink2)' });
}

/** The whole drawing for a selection (keySelection of keys.js). */
export function wheelSvg(sel) {
  const { size, cx, cy, disc } = WHEEL;
  const parts = [
    `<svg id="f-svg" xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" ` +
      `viewBox="0 0 ${size} ${size}" role="img" aria-label="Circle of fifths, ${sel.longName}">`,
  ];
  SLOTS.forEach((_, i) => parts.push(segment(i, false, sel), segment(i, true, sel), labels(i, sel)));
  parts.push(
    `<circle class="f-disc" cx="${cx}" cy="${cy}" r="${disc}" style="fill:var(--panel);stroke:var(--stroke)"/>`,
    text(cx, 211, sel.name, { size: 26, weight: 700 }),
    text(cx, 229, sel.isMin ? 'minor' : 'major', { size: 10.5, weight: 500, fill: 'var(--ink2)' }),
    text(cx, 245, sigText(sel.slot.acc), { size: 11.5, weight: 600, fill: 'var(--lacquer)', mono: true }),
    '</svg>',
  );
  return parts.join('');
}
