// The Space tool in the browser: the worked tables at several tempos, the
// custom space strips, copying, the shared tempo and the Space reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipboardText, openApp, pauseClock } from './harness.mjs';

const DUSK = 'rgb(120, 102, 153)';
const open = (stored = {}) => openApp({ storage: JSON.stringify({ tab: 'space', ...stored }) });

/** Everything the tool shows, as texts with their copy texts. */
const readSpace = (page) => page.evaluate(() => {
  const pair = (el, cvEl = el) => [el.textContent, cvEl.dataset.cv];
  const rows = [...document.querySelectorAll('#s-table tr')].slice(1).map((tr) => ({
    name: tr.cells[0].firstChild.nextSibling.textContent,
    sub: tr.cells[0].querySelector('.subline').textContent,
    cells: [...tr.cells].slice(1).map((c) => pair(c)),
    stripe: tr.classList.contains('stripe'),
  }));
  return {
    head: [...document.querySelectorAll('#s-table th')].map((th) => th.textContent),
    metrics: [1, 2, 3].map((i) => pair(document.getElementById('s-m' + i), document.getElementById('s-m' + i).closest('.metric'))),
    rows,
    custom: ['s-cpre', 's-cdecay', 's-ctotal'].map((id) => {
      const tile = document.getElementById(id);
      return [tile.querySelector('.l').textContent, ...pair(tile.querySelector('.v'), tile)];
    }),
    on: ['s-bars', 's-pres'].map((id) => [...document.querySelectorAll(`#${id} button.on`)].map((b) => b.textContent)),
    chips: [...document.querySelectorAll('#s-delays .chip')].map((c) => [c.querySelector('.b').textContent,
      ...pair(c.querySelector('.a'), c)]),
    field: document.getElementById('s-bpm').value,
    slider: document.getElementById('s-slider').value,
  };
});

async function commitBpm(page, id, value) {
  await page.fill(id, value);
  await page.press(id, 'Enter');
}

test('the worked values at 120 BPM: table, tiles, custom space and chips', async () => {
  const app = await open();
  const { page } = app;
  try {
    const v = await readSpace(page);
    assert.deepEqual(v.metrics, [['2000.0 ms', '2000.0'], ['500.0 ms', '500.0'], ['31.3 ms', '31.3']]);
    assert.deepEqual(v.head, ['Space', 'Pre-delay', 'Decay', 'Total']);
    const cell = (t) => [`${t} ms`, t];
    assert.deepEqual(v.rows, [
      ['Tight Ambience', 'drums, percussion · ¼ bar · pre 1/256', '7.8', '492.2', '500.0', false],
      ['Small Room', 'guitars, keys · ½ bar · pre 1/128', '15.6', '984.4', '1000.0', true],
      ['Medium Room', 'vocals, snare · 1 bar · pre 1/64', '31.3', '1968.8', '2000.0', false],
      ['Large Hall', 'ballad vocals, pads · 2 bars · pre 1/32', '62.5', '3937.5', '4000.0', true],
      ['Epic Wash', 'ambient, cinematic · 4 bars · pre 1/16', '125.0', '7875.0', '8000.0', false],
    ].map(([name, sub, pre, decay, total, stripe]) => ({ name, sub, cells: [pre, decay, total].map(cell), stripe })));
    assert.deepEqual(v.custom, [['Pre-delay', '31.3 ms', '31.3'], ['Decay', '1968.8 ms', '1968.8'], ['Total', '2000.0 ms', '2000.0']]);
    assert.deepEqual(v.on, [['1'], ['1/64']]);
    assert.deepEqual(v.chips, [['1/4', '500.0'], ['1/8D', '375.0'], ['1/8', '250.0'], ['1/8T', '166.7'],
      ['1/16D', '187.5'], ['1/16', '125.0'], ['1/32', '62.5']].map(([label, t]) => [label, `${t} ms`, t]));
    assert.deepEqual([v.field, v.slider], ['120', '120']);

    const look = await page.evaluate(() => ({
      strips: ['s-bars', 's-pres'].map((id) => [...document.querySelectorAll(`#${id} button`)].map((b) =>
        [b.textContent, b.dataset.b ?? b.dataset.p])),
      decayWeight: getComputedStyle(document.querySelector('#s-table tr:nth-child(2) td:nth-child(3)')).fontWeight,
      marker: getComputedStyle(document.querySelector('#s-table .marker')).backgroundColor,
      onFace: getComputedStyle(document.querySelector('#s-bars button.on')).backgroundColor,
      captions: [...document.querySelectorAll('#tab-space .caption')].map((c) => c.textContent),
      formula: document.querySelector('#tab-space .formula').textContent,
    }));
    assert.deepEqual(look.strips, [
      [['¼', '0.25'], ['½', '0.5'], ['1', '1'], ['2', '2'], ['4', '4'], ['8', '8']],
      [['1/256', '256'], ['1/128', '128'], ['1/64', '64'], ['1/32', '32'], ['1/16', '16']],
    ]);
    assert.deepEqual([look.decayWeight, look.marker, look.onFace], ['700', DUSK, DUSK]);
    assert.deepEqual(look.captions, ['bars', 'of a bar',
      'Slapback: 60–120 ms, not tempo-synced · dotted echoes groove against the grid']);
    assert.equal(look.formula,
      'bar = 240000 / BPM\u00a0·\u00a0pre-delay = bar / N\u00a0·\u00a0decay = total − pre-delay\u00a0·\u00a0click a value to copy');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('20 BPM with 8 bars and 1/16, 400 BPM and 90 BPM', async () => {
  const app = await open();
  const { page } = app;
  try {
    await commitBpm(page, '#s-bpm', '20');
    await page.click('#s-bars [data-b="8"]');
    await page.click('#s-pres [data-p="16"]');
    let v = await readSpace(page);
    assert.deepEqual(v.custom.map((t) => t[1]), ['750.0 ms', '95250.0 ms', '96000.0 ms']);
    assert.deepEqual(v.on, [['8'], ['1/16']]);
    assert.equal(v.metrics[2][0], '187.5 ms', 'the header pre-delay stays a sixty-fourth');
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('tolvane')));
    assert.deepEqual([saved.bpm, saved.cBars, saved.cPre], [20, 8, 16]);

    await commitBpm(page, '#s-bpm', '400');
    v = await readSpace(page);
    assert.deepEqual(v.metrics.map((m) => m[0]), ['600.0 ms', '150.0 ms', '9.4 ms']);
    assert.deepEqual(v.chips[4], ['1/16D', '56.3 ms', '56.3']);

    await commitBpm(page, '#s-bpm', '90');
    v = await readSpace(page);
    assert.equal(v.metrics[0][0], '2666.7 ms');
    assert.deepEqual(v.rows[1].cells[2], ['1333.3 ms', '1333.3']);
    assert.deepEqual(v.chips[3], ['1/8T', '222.2 ms', '222.2']);
    // A click in a strip but not on a button changes nothing.
    await page.locator('#s-bars').dispatchEvent('click');
    await page.locator('#s-pres').dispatchEvent('click');
    assert.deepEqual((await readSpace(page)).on, [['8'], ['1/16']]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('one tempo for both tools: the Tempo tool changes Space and the reverse', async () => {
  const app = await open({ tab: 'tempo' });
  const { page } = app;
  try {
    await commitBpm(page, '#t-bpm', '90');
    await page.click('.tool[data-tab="space"]');
    let v = await readSpace(page);
    assert.deepEqual([v.field, v.slider, v.metrics[0][0]], ['90', '90', '2666.7 ms']);

    // Typing applies live, and the slider drives the same tempo.
    await page.fill('#s-bpm', '150');
    assert.equal(await page.evaluate(() => window.S.bpm), 150);
    assert.equal(await page.inputValue('#t-bpm'), '150');
    await page.locator('#s-slider').fill('240');
    v = await readSpace(page);
    assert.deepEqual([v.field, v.metrics[0][0]], ['240', '1000.0 ms']);
    assert.equal(await page.inputValue('#t-bpm'), '240');
    assert.equal(await page.textContent('#t-m1'), '250.00 ms');
    assert.equal(await page.textContent('#summary'), 'A4 = 440 Hz\n240 BPM = 250 ms');
    assert.equal(await page.locator('#s-slider').evaluate((el) => el.style.getPropertyValue('--fill')), '57.895%');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('copying a chip, a cell and a tile; tapping; the Space reset', async () => {
  const app = await open({ bpm: 150, cBars: 4, cPre: 16, a4: 432, eN: 12 });
  const { page } = app;
  try {
    await pauseClock(page);
    const chip = page.locator('#s-delays .chip').nth(1);
    await chip.click();
    assert.equal(await clipboardText(page), '300.0');
    assert.deepEqual(await chip.evaluate((c) => [c.querySelector('.b').textContent, c.querySelector('.a').textContent]),
      ['1/8D', 'Copied']);
    await page.clock.runFor(699);
    assert.equal(await chip.locator('.a').textContent(), 'Copied');
    await page.clock.runFor(1);
    assert.equal(await chip.locator('.a').textContent(), '300.0 ms');

    await page.click('#s-table tr:nth-child(4) td:nth-child(3)'); // Medium Room decay
    assert.equal(await clipboardText(page), '1575.0');
    await page.click('#s-cdecay');
    assert.equal(await clipboardText(page), '6300.0');
    assert.equal(await page.textContent('#s-cdecay .v'), 'Copied');

    // The tap button taps the shared tempo; the reset forgets the series.
    await page.clock.runFor(3000);
    await page.click('#s-tap');
    await page.click('#tab-space [data-reset]');
    const v = await readSpace(page);
    assert.deepEqual([v.field, v.on, v.custom.map((t) => t[1])],
      ['120', [['1'], ['1/64']], ['31.3 ms', '1968.8 ms', '2000.0 ms']]);
    assert.equal(await page.inputValue('#t-bpm'), '120');
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('tolvane')));
    assert.deepEqual([saved.bpm, saved.cBars, saved.cPre, saved.a4, saved.eN, saved.tab], [120, 1, 64, 432, 12, 'space']);
    await page.clock.runFor(300);
    await page.click('#s-tap');
    assert.equal(await page.evaluate(() => window.S.bpm), 120, 'the tap before the reset was forgotten');
    await page.clock.runFor(400);
    await page.click('#s-tap');
    assert.equal(await page.evaluate(() => window.S.bpm), 150);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
