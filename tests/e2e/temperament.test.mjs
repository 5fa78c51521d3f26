// The Temperament tool in chromium with a real audio context: tiles, the
// step table in both modes, the controls and the scale player.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipboardText, openApp, pauseClock, recordSounds } from './harness.mjs';

const FERN = 'rgb(107, 143, 77)';
const LACQUER = 'rgb(173, 36, 33)';
const LAKE = 'rgb(77, 117, 163)';
const HIGHLIGHT = 'rgba(77, 117, 163, 0.18)';

const open = (stored = {}) =>
  openApp({ storage: JSON.stringify({ tab: 'temperament', ...stored }), initScript: recordSounds });

const view = (page) => page.evaluate(() => {
  const table = document.getElementById('et-table');
  const rows = [...table.querySelectorAll('tbody tr')];
  return {
    tiles: [1, 2, 3].map((i) => document.getElementById('et-m' + i).textContent),
    cv: [1, 2, 3].map((i) => document.getElementById('et-m' + i).closest('.metric').dataset.cv),
    n: document.getElementById('et-nv').textContent,
    ref: document.getElementById('et-ref').value,
    play: document.getElementById('et-play').textContent,
    head: [...table.querySelectorAll('th')].map((th) => th.textContent),
    rows: rows.map((r) => [...r.cells].map((c) => c.textContent)),
    colours: rows.map((r) => getComputedStyle(r.cells[4]).color),
    highlighted: rows.map((r, k) => (getComputedStyle(r).backgroundColor === 'rgba(77, 117, 163, 0.18)' ? k : -1))
      .filter((k) => k >= 0),
    compare: [...document.querySelectorAll('#et-compare button')]
      .map((b) => [b.textContent, b.classList.contains('on'), b.getAttribute('aria-pressed'), getComputedStyle(b).backgroundColor]),
    saved: JSON.parse(localStorage.getItem('tolvane') ?? '{}'),
  };
});

const tones = (page) => page.evaluate(() => window.__tones.splice(0).map((hz) => Math.round(hz * 100) / 100));
const plays = (page) => page.evaluate(() => window.__events.filter((e) => e === 'play-temperament').length);
const press = (page, sel, times = 1) => page.evaluate(([s, n]) => {
  for (let i = 0; i < n; i++) document.querySelector(s).click();
}, [sel, times]);

test('defaults: tiles, thirteen rows on the grid, markers, compare strip and just mode', async () => {
  const app = await open();
  const { page } = app;
  try {
    let v = await view(page);
    assert.deepEqual(v.tiles, ['12-TET', '100.0 ¢', '×1.05946']);
    assert.deepEqual(v.cv, ['12', '100.0', '1.05946']);
    assert.deepEqual([v.n, v.ref, v.play], ['12', '440', '▶ Play scale']);
    assert.deepEqual(v.head, ['Step', 'Frequency', 'Ratio', 'Cents', 'Nearest 12-TET']);
    assert.equal(v.rows.length, 13);
    assert.deepEqual(v.rows[0], ['0', '440.00 Hz', '×1.0000', '0.0 ¢', 'A4 +0¢']);
    assert.deepEqual(v.rows[1], ['1', '466.16 Hz', '×1.0595', '100.0 ¢', 'A#4 +0¢']);
    assert.deepEqual(v.rows[12], ['octave', '880.00 Hz', '×2.0000', '1200.0 ¢', 'A5 +0¢']);
    assert.deepEqual(v.rows.map((r) => r[4].split(' ')[0]),
      ['A4', 'A#4', 'B4', 'C5', 'C#5', 'D5', 'D#5', 'E5', 'F5', 'F#5', 'G5', 'G#5', 'A5']);
    assert.ok(v.colours.every((c) => c === FERN));
    assert.deepEqual(v.highlighted, []);
    assert.deepEqual(v.compare.map((b) => b.slice(0, 3)), [['12-TET', true, 'true'], ['Just intervals', false, 'false']]);
    assert.equal(v.compare[0][3], LAKE);

    const look = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('#et-table tbody tr')];
      const cs = (el) => getComputedStyle(el);
      const last = rows[0].cells[4];
      return {
        markers: rows.map((r) => cs(r.querySelector('.marker')).backgroundColor),
        stripes: rows.map((r) => r.classList.contains('stripe')),
        widths: [rows[0].cells[0].getBoundingClientRect().width, last.getBoundingClientRect().width],
        wrap: cs(last).whiteSpace,
        weights: [cs(rows[0].cells[1]).fontWeight, cs(last).fontWeight],
        cursor: cs(rows[3]).cursor,
        rowHz: rows[1].dataset.hz,
      };
    });
    assert.deepEqual(look.markers, [LAKE, ...Array(11).fill('rgba(0, 0, 0, 0.2)'), LAKE]);
    assert.deepEqual(look.stripes, Array.from({ length: 13 }, (_, k) => k % 2 === 1));
    assert.ok(look.widths[0] >= 72 && look.widths[1] >= 190, `column widths ${look.widths}`);
    assert.deepEqual([look.wrap, look.weights, look.cursor], ['nowrap', ['700', '600'], 'pointer']);
    assert.equal(Number(look.rowHz), 440 * 2 ** (1 / 12), 'the row keeps full precision');

    await page.click('#et-compare button[data-cmp="just"]');
    v = await view(page);
    assert.equal(v.head[4], 'Nearest just interval');
    assert.deepEqual(v.compare.map((b) => b.slice(0, 3)), [['12-TET', false, 'false'], ['Just intervals', true, 'true']]);
    assert.equal(v.saved.tetCompare, 'just');
    assert.deepEqual(v.rows.map((r) => r[4]), [
      '1/1 · Unison +0.0¢', '16/15 · Minor second −11.7¢', '9/8 · Major second −3.9¢', '6/5 · Minor third −15.6¢',
      '5/4 · Major third +13.7¢', '4/3 · Perfect fourth +2.0¢', '45/32 · Tritone +9.8¢', '3/2 · Perfect fifth −2.0¢',
      '8/5 · Minor sixth −13.7¢', '5/3 · Major sixth +15.6¢', '9/5 · Minor seventh −17.6¢',
      '15/8 · Major seventh +11.7¢', '2/1 · Octave +0.0¢',
    ]);
    const nameSize = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('#et-table .et-jname'));
      return [s.fontSize, s.fontWeight];
    });
    assert.deepEqual(nameSize, ['11px', '500']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('divisions: "−"/"+" at the limits, presets, 24-TET half-way steps, Reset', async () => {
  const app = await open({ tetN: 2 });
  const { page } = app;
  try {
    await page.click('[data-et="-1"]');
    await page.click('[data-et="-1"]');
    let v = await view(page);
    assert.deepEqual([v.n, v.tiles, v.rows.length], ['1', ['1-TET', '1200.0 ¢', '×2.00000'], 2]);
    assert.deepEqual(v.rows.map((r) => r[0]), ['0', 'octave']);
    assert.equal(await page.isEnabled('[data-et="-1"]'), true, 'stays enabled at the limit');

    await page.selectOption('#et-preset', { label: '24 — quarter tones' });
    v = await view(page);
    assert.equal(await page.inputValue('#et-preset'), '', 'the select returns to its placeholder');
    assert.deepEqual([v.n, v.rows.length, v.saved.tetN], ['24', 25, 24]);
    assert.deepEqual([v.rows[1][1], v.rows[1][4], v.colours[1]], ['452.89 Hz', 'A#4 −50¢', LACQUER]);
    await page.click('#et-compare button[data-cmp="just"]');
    v = await view(page);
    assert.deepEqual([v.rows[1][4], v.rows[23][4]], ['1/1 · Unison +50.0¢', '2/1 · Octave −50.0¢']);
    const options = await page.locator('#et-preset option').allTextContents();
    assert.deepEqual(options, ['✦ Presets…', '12 — standard tuning', '24 — quarter tones', '19 — near just thirds',
      '31 — meantone-like', '10 — decaphonic', '9 — experimental', '7 — Thai-like', '5 — near slendro']);

    await page.selectOption('#et-preset', '31');
    await press(page, '[data-et="1"]', 25);
    v = await view(page);
    assert.deepEqual([v.n, v.tiles, v.rows.length], ['53', ['53-TET', '22.6 ¢', '×1.01316'], 54]);
    assert.equal(v.rows[53][0], 'octave');

    await page.fill('#et-ref', '432');
    await page.click('[data-reset="temperament"]');
    v = await view(page);
    assert.deepEqual([v.n, v.ref, v.head[4], v.rows.length], ['12', '440', 'Nearest 12-TET', 13]);
    assert.deepEqual([v.saved.tetN, v.saved.tetRef, v.saved.tetCompare], [12, 440, '12tet']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('reference field: live values in 20..2000, commits clamp or fall back to 440; concert pitch', async () => {
  const app = await open({ a4: 440 });
  const { page } = app;
  const typeInto = async (text) => {
    await page.fill('#et-ref', '');
    const seen = [];
    for (const ch of text) {
      await page.type('#et-ref', ch);
      seen.push(await page.evaluate(() => window.S.tetRef));
    }
    return seen;
  };
  try {
    assert.deepEqual(await typeInto('55'), [440, 55]);
    assert.deepEqual(await typeInto('2500'), [55, 25, 250, 250]);
    await page.keyboard.press('Enter');
    assert.deepEqual([await page.inputValue('#et-ref'), await page.evaluate(() => window.S.tetRef)], ['2000', 2000]);
    await typeInto('5');
    await page.click('#tab-temperament h1');
    assert.equal(await page.evaluate(() => window.S.tetRef), 20);
    await page.fill('#et-ref', '');
    await page.click('#tab-temperament h1');
    let v = await view(page);
    assert.deepEqual([v.ref, v.saved.tetRef], ['440', 440]);

    // 432 Hz against 440 Hz concert pitch: A4 32 cents flat; 439.9 keeps its minus.
    await page.fill('#et-ref', '432');
    v = await view(page);
    assert.deepEqual([v.rows[0][1], v.rows[0][4], v.colours[0]], ['432.00 Hz', 'A4 −32¢', LACQUER]);
    await page.fill('#et-ref', '439.9');
    assert.equal((await view(page)).rows[0][4], 'A4 −0¢');
    // The 12-TET column follows the concert pitch of the state record.
    await page.evaluate(() => {
      window.S.a4 = 439.9;
      document.querySelector('[data-tab="temperament"]').click();
    });
    assert.equal((await view(page)).rows[0][4], 'A4 +0¢');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a row click plays its step; copy cells copy and stay silent', async () => {
  const app = await open();
  const { page } = app;
  try {
    // A paused clock keeps the 700 ms copy feedback in view however slow the machine.
    await pauseClock(page);
    await page.click('#et-table tbody tr:nth-child(8) td:first-child');
    await page.click('#et-table tbody tr:nth-child(8) td:last-child');
    assert.deepEqual(await tones(page), [659.26, 659.26]);
    await page.click('#et-table tbody tr:nth-child(2) td:nth-child(3)');
    assert.equal(await clipboardText(page), '1.05946', 'the ratio copies one decimal finer');
    assert.equal(await page.textContent('#et-table tbody tr:nth-child(2) td:nth-child(3)'), 'Copied');
    await page.click('#et-table tbody tr:nth-child(2) td:nth-child(2)');
    assert.equal(await clipboardText(page), '466.16');
    await page.click('#et-table tbody tr:nth-child(2) td:nth-child(4)');
    assert.equal(await clipboardText(page), '100.0');
    await page.click('#et-table thead th:first-child');
    assert.deepEqual(await tones(page), [], 'copy cells and the header play nothing');
    await page.click('#tab-temperament .metric:nth-child(3)');
    assert.equal(await clipboardText(page), '1.05946');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('player: thirteen tones, highlight, ends at 3900 ms; "+" restarts it, a tab switch stops it', async () => {
  const app = await open();
  const { page } = app;
  try {
    await pauseClock(page);
    await page.click('#et-play');
    let v = await view(page);
    assert.deepEqual([v.play, v.highlighted], ['■ Stop', [0]]);
    assert.equal(await plays(page), 1);
    assert.deepEqual(await tones(page), [440], 'the reference sounds at once');
    await page.clock.runFor(300);
    assert.deepEqual((await view(page)).highlighted, [1]);
    assert.deepEqual(await page.evaluate(() => getComputedStyle(document.querySelector('tr.et-now')).backgroundColor), HIGHLIGHT);
    await page.clock.runFor(3599 - 300);
    v = await view(page);
    assert.deepEqual([v.play, v.highlighted], ['■ Stop', [11]]);
    await page.clock.runFor(1);
    assert.deepEqual((await view(page)).highlighted, [12]);
    await page.clock.runFor(299);
    assert.equal(await page.evaluate(() => window.S.tetPlaying), true, 'still running at 3899 ms');
    await page.clock.runFor(1);
    v = await view(page);
    assert.deepEqual([v.play, v.highlighted], ['▶ Play scale', []]);
    assert.equal(await page.evaluate(() => window.S.tetStep), null);
    const heard = await tones(page);
    assert.equal(heard.length, 12, 'steps 1 to 12 after the reference: thirteen tones');
    assert.deepEqual([heard[0], heard[6], heard[11]], [466.16, 659.26, 880]);
    await page.clock.runFor(1000);
    assert.deepEqual(await tones(page), [], 'no loop');

    // "+" while playing: from the reference again, thirteen divisions.
    await page.click('#et-play');
    await page.clock.runFor(300 * 4);
    await tones(page);
    await page.click('[data-et="1"]');
    v = await view(page);
    assert.deepEqual([v.n, v.play, v.highlighted], ['13', '■ Stop', [0]]);
    assert.deepEqual(await tones(page), [440]);
    assert.equal(await plays(page), 3, 'every start sends the event');
    // Comparison mode and reference do not restart it; the reference applies to later tones.
    await page.clock.runFor(300);
    await page.click('#et-compare button[data-cmp="just"]');
    await page.fill('#et-ref', '220');
    await page.clock.runFor(300);
    assert.deepEqual((await view(page)).highlighted, [2]);
    assert.deepEqual(await tones(page), [Math.round(440 * 2 ** (1 / 13) * 100) / 100, Math.round(220 * 2 ** (2 / 13) * 100) / 100]);
    assert.equal(await plays(page), 3);

    await page.click('.tool[data-tab="tempo"]');
    assert.equal(await page.evaluate(() => window.S.tetPlaying), false);
    await page.click('.tool[data-tab="temperament"]');
    v = await view(page);
    assert.deepEqual([v.play, v.highlighted], ['▶ Play scale', []]);
    await page.clock.runFor(1000);
    assert.deepEqual(await tones(page), [], 'the timer is gone');

    await page.click('#et-play');
    await page.click('[data-reset="temperament"]');
    assert.deepEqual([(await view(page)).play, await page.evaluate(() => window.S.tetPlaying)], ['▶ Play scale', false]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('narrow window: the table keeps 720 px and scrolls in its own box, not the panel', async () => {
  const app = await openApp({
    storage: JSON.stringify({ tab: 'temperament' }), contextOptions: { viewport: { width: 700, height: 800 } },
  });
  const { page } = app;
  try {
    const m = await page.evaluate(() => {
      const table = document.getElementById('et-table');
      const box = table.parentElement;
      const panel = table.closest('.panel');
      box.scrollLeft = box.scrollWidth;
      const first = table.querySelector('tbody td');
      return {
        width: table.getBoundingClientRect().width,
        boxScrolls: box.scrollWidth > box.clientWidth && getComputedStyle(box).overflowX === 'auto',
        panelScrolls: panel.scrollWidth > panel.clientWidth,
        pinned: Math.abs(first.getBoundingClientRect().left - box.getBoundingClientRect().left) < 1,
        face: getComputedStyle(first).backgroundColor,
      };
    });
    assert.ok(m.width >= 720, `table ${m.width} px`);
    assert.deepEqual([m.boxScrolls, m.panelScrolls, m.pinned, m.face], [true, false, true, 'rgb(244, 238, 223)']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
