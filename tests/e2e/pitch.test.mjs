// The Pitch tool in the browser: the matrix and its marks, the concert-pitch
// field and slider, copying, and a Reset that touches nothing else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipboardText, openApp, pauseClock } from './harness.mjs';

const TEAL = 'rgb(41, 140, 140)';
const INK2 = 'rgb(122, 116, 104)';
const INK = 'rgb(38, 34, 28)';

const open = (stored = {}) => openApp({ storage: JSON.stringify({ tab: 'pitch', ...stored }) });
const a4 = (page) => page.evaluate(() => window.S.a4);

/** The tiles (text and copy text), the field, the slider and the matrix as {name: [cells]}. */
const readPitch = (page) => page.evaluate(() => {
  const rows = {};
  for (const tr of document.querySelectorAll('#p-table tr')) {
    if (tr.cells[0].tagName === 'TH') continue;
    rows[tr.cells[0].textContent] = [...tr.cells].slice(1).map((c) => c.textContent);
  }
  return {
    tiles: [1, 2, 3].map((i) => {
      const v = document.getElementById('p-m' + i);
      return [v.textContent, v.closest('.metric').dataset.cv];
    }),
    field: document.getElementById('p-a4').value,
    slider: document.getElementById('p-slider').value,
    fill: document.getElementById('p-slider').style.getPropertyValue('--fill'),
    rows,
  };
});

async function commitA4(page, text) {
  await page.fill('#p-a4', text);
  await page.press('#p-a4', 'Enter');
}

test('the matrix at 440: values, heading, sharps, stripes and the A4 cell', async () => {
  const app = await open();
  const { page } = app;
  try {
    const v = await readPitch(page);
    assert.deepEqual(v.tiles, [['440.0', '440.0'], ['261.6', '261.6'], ['220.0', '220.0']]);
    assert.deepEqual([v.field, v.slider, v.fill], ['440', '440', '50.000%']);
    assert.deepEqual(Object.keys(v.rows), ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']);
    assert.deepEqual(v.rows.C, ['16.4', '32.7', '65.4', '130.8', '261.6', '523.3', '1046.5', '2093.0', '4186.0']);
    assert.deepEqual(v.rows.A, ['27.5', '55.0', '110.0', '220.0', '440.0', '880.0', '1760.0', '3520.0', '7040.0']);
    assert.equal(v.rows.B[8], '7902.1');

    const look = await page.evaluate(() => {
      const table = document.getElementById('p-table');
      const color = (el) => getComputedStyle(el).color;
      const rows = [...table.querySelectorAll('tr')].slice(1);
      const refs = [...table.querySelectorAll('td')].filter((td) => getComputedStyle(td).fontWeight === '700' &&
        td.cellIndex > 0);
      return {
        heads: [...table.querySelectorAll('th')].map((th) => [th.textContent, color(th)]),
        names: rows.map((tr) => [color(tr.cells[0]), getComputedStyle(tr.cells[0].querySelector('.marker')).backgroundColor]),
        stripes: rows.map((tr) => tr.classList.contains('stripe')),
        refs: refs.map((td) => [td.parentElement.cells[0].textContent, td.cellIndex - 1, color(td),
          getComputedStyle(td).backgroundColor, getComputedStyle(td).borderRadius]),
        copies: [...table.querySelectorAll('td[data-cv]')].length,
        formula: document.querySelector('#tab-pitch .formula').textContent,
      };
    });
    assert.deepEqual(look.heads.map((h) => h[0]), ['Note', '0', '1', '2', '3', '4', '5', '6', '7', '8']);
    assert.deepEqual(look.heads.filter((h) => h[1] === TEAL).map((h) => h[0]), ['4']);
    const sharp = new Set([1, 3, 6, 8, 10]);
    assert.deepEqual(look.names, look.names.map((_, pc) => (sharp.has(pc) ? [INK2, 'rgba(0, 0, 0, 0.2)'] : [INK, TEAL])));
    assert.deepEqual(look.stripes, look.stripes.map((_, pc) => pc % 2 === 1));
    assert.deepEqual(look.refs, [['A', 4, TEAL, 'rgba(41, 140, 140, 0.14)', '6px']]);
    assert.equal(look.copies, 108);
    assert.equal(look.formula,
      'f = A4 × 2^((n − 69) / 12)\u00a0·\u00a0C4 = middle C\u00a0·\u00a0A4 highlighted\u00a0·\u00a0click a value to copy');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('other concert pitches: corners and tiles, by field and by slider', async () => {
  const app = await open();
  const { page } = app;
  try {
    const cases = [
      // [a4, C0, B8, tiles]
      ['432', '16.1', '7758.5', ['432.0', '256.9', '216.0']],
      ['400', '14.9', '7183.8', ['400.0', '237.8', '200.0']],
      ['480', '17.8', '8620.5', ['480.0', '285.4', '240.0']],
    ];
    for (const [hz, c0, b8, tiles] of cases) {
      await commitA4(page, hz);
      const v = await readPitch(page);
      assert.deepEqual([v.rows.C[0], v.rows.B[8], v.tiles.map((t) => t[0])], [c0, b8, tiles], `a4 = ${hz}`);
      assert.deepEqual([v.field, v.slider], [hz, hz]);
    }
    // The slider drives the same value, the summary and the saved record.
    await page.locator('#p-slider').fill('441');
    const v = await readPitch(page);
    assert.deepEqual([await a4(page), v.field, v.tiles[0][0], v.fill], [441, '441', '441.0', '51.250%']);
    assert.equal(await page.textContent('#summary'), 'A4 = 441 Hz\n120 BPM = 500 ms');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tolvane')).a4), 441);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the field: live values in range, commits clamped or 440, fractions kept', async () => {
  const app = await open({ a4: 432 });
  const { page } = app;
  try {
    await page.fill('#p-a4', '');
    const seen = [];
    for (const ch of '450') {
      await page.type('#p-a4', ch);
      seen.push(await a4(page));
    }
    assert.deepEqual(seen, [432, 432, 450]);
    assert.equal((await readPitch(page)).tiles[0][0], '450.0');

    for (const [typed, want] of [['45', 400], ['', 440], ['1000', 480], ['440', 440]]) {
      await commitA4(page, typed);
      assert.equal(await a4(page), want, `commit "${typed}"`);
      assert.equal(await page.inputValue('#p-a4'), String(want));
    }

    await commitA4(page, '432.5');
    await page.click('#p-table th'); // leaves the field, so the render writes it
    const v = await readPitch(page);
    assert.equal(await a4(page), 432.5);
    assert.deepEqual([v.field, v.slider, v.tiles[0]], ['432.5', '433', ['432.5', '432.5']]);
    assert.equal(v.rows.A[3], '216.3', '216.25 rounds up');
    assert.equal(await page.textContent('#summary'), 'A4 = 432.5 Hz\n120 BPM = 500 ms');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('copying a cell and a tile; the Pitch reset restores 440 and nothing else', async () => {
  const stored = { a4: 432, bpm: 150, eN: 12, cBars: 4, tetN: 19 };
  const app = await open(stored);
  const { page } = app;
  try {
    await pauseClock(page);
    const cell = page.locator('#p-table tr:nth-child(2) td:nth-child(6)'); // C4
    await cell.click();
    assert.equal(await clipboardText(page), '256.9');
    assert.equal(await cell.textContent(), 'Copied');
    await page.click('#p-m3');
    assert.equal(await clipboardText(page), '216.0');
    await page.clock.runFor(700);
    assert.equal(await cell.textContent(), '256.9');

    const state = () => page.evaluate(() => ({ ...window.S, hOn: [...window.S.hOn] }));
    const before = await state();
    await page.click('#tab-pitch [data-reset]');
    assert.deepEqual(await state(), { ...before, a4: 440 });
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('tolvane')));
    assert.deepEqual([saved.tab, saved.a4, saved.bpm, saved.eN, saved.cBars, saved.tetN], ['pitch', 440, 150, 12, 4, 19]);
    assert.equal((await readPitch(page)).tiles[1][0], '261.6');
    assert.equal(await page.textContent('#summary'), 'A4 = 440 Hz\n150 BPM = 400 ms');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
