// What the Harmony tool's browser tests read and do: recorders installed
// before the document runs, the tool's visible state, clicks on the wheel.
import { openApp } from './harness.mjs';

export { pauseClock } from './harness.mjs';

export const LACQUER = 'rgb(173, 36, 33)';
export const LIGHT = 'rgba(173, 36, 33, 0.2)';
export const QUIET = 'rgba(255, 255, 255, 0.58)';
export const PORCELAIN = 'rgb(242, 235, 219)';
export const NBSP = '\u00a0';

// Records the usage events and every oscillator start (its frequency and the
// page clock at the call) before the document runs; the audio stays real.
export function recorders() {
  window.__events = [];
  window.umami = { track: (fn) => window.__events.push(fn({}).name) };
  window.__notes = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...args) {
    window.__notes.push({ hz: this.frequency.value, t: performance.now() });
    return start.apply(this, args);
  };
}

export const open = (stored = {}) =>
  openApp({ storage: JSON.stringify({ tab: 'harmony', ...stored }), initScript: recorders });

/** Triads sounded since the last call: root (Hz, two decimals), quality, time. */
export const chords = (page) => page.evaluate(() => {
  const notes = window.__notes.splice(0);
  const out = [];
  for (let i = 0; i + 2 < notes.length; i += 3) {
    const [root, third, fifth] = notes.slice(i, i + 3);
    const semis = (hz) => Math.round(12 * Math.log2(hz / root.hz));
    const quality = semis(third.hz) === 4 ? 'maj' : semis(fifth.hz) === 6 ? 'dim' : 'min';
    out.push({ root: Math.round(root.hz * 100) / 100, quality, t: root.t });
  }
  return out;
});
export const roots = async (page) => (await chords(page)).map((c) => `${c.root} ${c.quality}`);

/** Everything the key details and tiles show. */
export const details = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const chips = (id) => [...$(id).querySelectorAll('.chip')].map((c) => c.textContent);
  return {
    tiles: [1, 2, 3].map((i) => $('f-m' + i).textContent),
    cv: [1, 2, 3].map((i) => $('f-m' + i).closest('.metric').dataset.cv),
    name: $('f-name').textContent,
    sig: $('f-sig').textContent,
    sigBold: $('f-sig').querySelector('b').textContent,
    scale: [...$('f-scale').querySelectorAll('.chip')].map((c) => c.textContent).join(' '),
    tonic: [...$('f-scale').querySelectorAll('.chip')].map((c) => c.classList.contains('tonic')),
    tonicFace: getComputedStyle($('f-scale').querySelector('.chip')).backgroundColor,
    chords: chips('f-chords').join(' '),
    ccv: [...$('f-chords').querySelectorAll('.chip')].map((c) => c.dataset.ccv).join(' '),
    degrees: chips('f-degrees').join(' '),
    rows: [$('f-rel').textContent, $('f-dom').textContent, $('f-sub').textContent],
    saved: JSON.parse(localStorage.getItem('tolvane') ?? '{}'),
  };
});

/** The wheel: fills per ring as X (lacquer), o (light), . (quiet); label colours; centre texts. */
export const wheel = (page) => page.evaluate(() => {
  const svg = document.getElementById('f-svg');
  const segs = [...svg.querySelectorAll('path.svgseg')];
  const ring = (min) => segs.filter((s) => s.dataset.min === min).map((s) => getComputedStyle(s).fill);
  const texts = [...svg.querySelectorAll('text')];
  return {
    size: [svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')],
    order: segs.map((s) => s.dataset.i + '/' + s.dataset.min).join(' '),
    outer: ring('0'), inner: ring('1'),
    labels: texts.map((t) => [t.textContent, getComputedStyle(t).fill]),
    pointerEvents: [...new Set(texts.map((t) => getComputedStyle(t).pointerEvents))],
  };
});
export const pattern = (fills) => fills.map((f) => ({ [LACQUER]: 'X', [LIGHT]: 'o', [QUIET]: '.' })[f] ?? '?').join('');

/** Page position of wheel point (radius, angle in degrees, 0 = three o'clock). */
export async function wheelPoint(page, r, deg) {
  const box = await page.locator('#f-svg').boundingBox();
  const a = (deg * Math.PI) / 180;
  return { x: box.x + (215 + r * Math.cos(a)) * (box.width / 430), y: box.y + (215 + r * Math.sin(a)) * (box.height / 430) };
}
/** A real click on slot i's label (outer ring or inner), which lets the click through to the segment. */
export async function clickKey(page, i, minor = false) {
  const angle = 30 * i - 90;
  const { x, y } = minor ? await wheelPoint(page, 125, angle) : await wheelPoint(page, 184, angle);
  await page.mouse.click(x, y);
}

export const seq = (page) => page.evaluate(() => {
  const strip = document.getElementById('f-seq');
  const play = document.getElementById('f-play');
  return {
    chips: [...strip.querySelectorAll('.seqchip')].map((c) => c.textContent).join(' '),
    now: [...strip.querySelectorAll('.seqchip')].findIndex((c) => c.classList.contains('now')),
    empty: strip.querySelector('.f-empty')?.textContent ?? null,
    play: play.textContent,
    disabled: [play.disabled, document.getElementById('f-clear').disabled],
    note: document.getElementById('f-bpmnote').textContent,
    presets: [...document.querySelectorAll('#f-preset option')].map((o) => o.textContent),
    preset: document.getElementById('f-preset').value,
    prog: JSON.parse(localStorage.getItem('tolvane') ?? '{}').prog,
    playing: window.S.pPlaying,
  };
});

export const MAJOR_PRESETS = ['✦ Presets…', 'I–V–vi–IV', 'I–vi–IV–V', 'ii–V–I', 'I–IV–vi–V'];
export const MINOR_PRESETS = ['✦ Presets…', 'i–VI–III–VII', 'i–iv–v–i', 'i–VII–VI–v', 'ii°–v–i'];

export const playEvents = (page) => page.evaluate(() => window.__events.filter((e) => e === 'play-progression').length);

