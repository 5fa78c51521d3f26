// The first time WebKitGTK lays out text in a font at a given size and weight it looks the
// font up through fontconfig: 10 to 30 ms apiece on a desktop with many fonts. A hidden panel
// that shows several new ones at once (the detection result has five) holds the page's thread
// for all of them in the task that shows it. Laying out one line in each beforehand, one font
// per idle moment, spreads that cost where nobody waits for it.

import { whenIdle } from './idle.js';

// Whatever tells one face or its size from another.
const FONT_PROPERTIES = [
  'font-family', 'font-size', 'font-weight', 'font-style', 'font-stretch', 'font-variant',
  'font-feature-settings', 'font-variation-settings', 'font-optical-sizing',
];
// Gives a busy page this long before a font is laid out anyway.
const IDLE_TIMEOUT_MS = 2000;

/**
 * The distinct fonts of the elements under `root` that hold text, or will (any element without
 * elements of its own, other than a canvas or a control without text), shown or not: each as
 * its properties with the text it holds and `sample`, which stands in for what the empty
 * fields are filled with later.
 * @returns {{style: string, text: string}[]}
 */
export function fontsUnder(root, sample) {
  const fonts = new Map();
  for (const el of [root, ...root.querySelectorAll('*')]) {
    if (el.childElementCount || ['CANVAS', 'INPUT', 'IMG', 'SVG'].includes(el.tagName.toUpperCase())) continue;
    const cs = getComputedStyle(el);
    const style = FONT_PROPERTIES.map((p) => `${p}:${cs.getPropertyValue(p)}`).join(';');
    const own = el.textContent.trim();
    const seen = fonts.get(style);
    if (seen) seen.text += own ? ' ' + own : '';
    else fonts.set(style, { style, text: (own ? own + ' ' : '') + sample });
  }
  return [...fonts.values()];
}

/** Lays out a line in each of `fonts`, out of sight, one per idle moment of the page. */
export function warmFonts(fonts) {
  const queue = [...fonts];
  const next = () => {
    const font = queue.shift();
    if (!font) return;
    const probe = document.createElement('span');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText = `${font.style};position:absolute;left:-10000px;top:0;visibility:hidden;white-space:nowrap`;
    probe.textContent = font.text;
    document.body.append(probe);
    void probe.offsetWidth;
    probe.remove();
    whenIdle(next, IDLE_TIMEOUT_MS, 50);
  };
  whenIdle(next, IDLE_TIMEOUT_MS, 50);
}
