// The Overtones tool in chromium with a real audio context: selects, tiles,
// the sixteen bars, toggles, "▶ Play", the sweep and right-click copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipboardText, openApp, pauseClock, recordSounds } from './harness.mjs';

const COPPER_85 = 'color(srgb 0.721569 0.419608 0.25098 / 0.85)';
const QUIET = 'rgba(255, 255, 255, 0.58)';
const SAFFRON = 'rgb(235, 163, 61)';
const FERN = 'rgb(107, 143, 77)';
const LACQUER = 'rgb(173, 36, 33)';

const open = (stored = {}) =>
  openApp({ storage: JSON.stringify({ tab: 'overtones', ...stored }), initScript: recordSounds });

const view = (page) => page.evaluate(() => {
  const cols = [...document.querySelectorAll('#h-bars .h-col')];
  const cs = (el) => getComputedStyle(el);
  return {
    labels: [1, 2, 3].map((i) => document.getElementById('h-m' + i).closest('.metric').querySelector('.l').textContent),
    tiles: [1, 2, 3].map((i) => document.getElementById('h-m' + i).textContent),
    cv: [1, 2, 3].map((i) => document.getElementById('h-m' + i).closest('.metric').dataset.cv),
    pc: document.getElementById('h-pc').value,
    oct: document.getElementById('h-oct').value,
    hz: document.getElementById('h-hz').textContent,
    play: document.getElementById('h-play').disabled,
    sweep: document.getElementById('h-sweep').textContent,
    on: cols.filter((c) => !c.querySelector('.h-bar').classList.contains('off')).map((c) => Number(c.dataset.h)),
    current: cols.filter((c) => cs(c.querySelector('.h-bar')).outlineStyle !== 'none').map((c) => Number(c.dataset.h)),
    bars: cols.map((c) => ({
      height: c.querySelector('.h-bar').getBoundingClientRect().height,
      face: cs(c.querySelector('.h-bar')).backgroundColor,
      num: c.querySelector('.h-n').textContent,
      numColour: cs(c.querySelector('.h-n')).color,
      note: c.querySelector('.h-note').textContent,
      drift: c.querySelector('.h-drift').textContent,
      colour: cs(c.querySelector('.h-drift')).color,
      ccv: c.dataset.ccv,
      title: c.title,
    })),
    saved: JSON.parse(localStorage.getItem('tolvane') ?? '{}'),
  };
});

const tones = (page) => page.evaluate(() => window.__tones.splice(0).map((hz) => Math.round(hz * 100) / 100));
const peaks = (page) => page.evaluate(() => window.__peaks.splice(0));
const events = (page) => page.evaluate(() => window.__events.filter((e) => String(e).startsWith('play-')));
const bar = (n) => `#h-bars .h-col[data-h="${n}"]`;

test('defaults at 440 Hz: selects, readout, tiles and sixteen lit bars', async () => {
  const app = await open();
  const { page } = app;
  try {
    const v = await view(page);
    assert.deepEqual([v.pc, v.oct, v.hz, v.play, v.sweep], ['9', '1', '55.00 Hz', false, '↗ Sweep']);
    assert.deepEqual(v.labels, ['f₀ · A1', '3× · E3', '5× · C#4']);
    assert.deepEqual(v.tiles, ['55.00 Hz', '165.0 Hz', '275.0 Hz']);
    assert.deepEqual(v.cv, ['55.00', '165.0', '275.0']);
    assert.deepEqual(v.on, Array.from({ length: 16 }, (_, i) => i + 1));
    assert.deepEqual(v.current, []);
    // Layout rounds to 1/64 px.
    v.bars.forEach((b, i) => assert.ok(Math.abs(b.height - 200 / (i + 1)) < 0.05, `bar ${i + 1}: ${b.height} px`));
    assert.ok(v.bars.every((b) => b.face === COPPER_85), v.bars[0].face);
    assert.deepEqual(v.bars.map((b) => [b.num, b.note, b.drift]).slice(4, 8),
      [['5×', 'C#4', '−14¢'], ['6×', 'E4', '+2¢'], ['7×', 'G4', '−31¢'], ['8×', 'A4', '+0¢']]);
    assert.deepEqual(v.bars.map((b) => b.note), ['A1', 'A2', 'E3', 'A3', 'C#4', 'E4', 'G4', 'A4', 'B4', 'C#5', 'D#5',
      'E5', 'F5', 'G5', 'G#5', 'A5']);
    assert.deepEqual([v.bars[0].colour, v.bars[4].colour, v.bars[6].colour], [FERN, SAFFRON, LACQUER]);
    assert.deepEqual([v.bars[6].ccv, v.bars[15].ccv], ['385.00', '880.00']);
    assert.equal(v.bars[6].title, '7× = 385.0 Hz · G4 -31¢ · right-click to copy Hz');
    const options = await page.evaluate(() => ['h-pc', 'h-oct'].map((id) =>
      [...document.getElementById(id).options].map((o) => `${o.value}:${o.text}`).join(' ')));
    assert.deepEqual(options, ['0:C 1:C# 2:D 3:D# 4:E 5:F 6:F# 7:G 8:G# 9:A 10:A# 11:B',
      '0:Octave 0 1:Octave 1 2:Octave 2 3:Octave 3 4:Octave 4']);

    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('toggles: 4:5:6 plays a triad, every bar off disables "▶ Play", All and Reset', async () => {
  const app = await open();
  const { page } = app;
  try {
    await page.click('#h-456');
    let v = await view(page);
    assert.deepEqual(v.on, [4, 5, 6]);
    assert.deepEqual(v.saved.hOn, [4, 5, 6]);
    assert.deepEqual([v.bars[0].face, v.bars[0].numColour], [QUIET, 'rgb(122, 116, 104)']);
    assert.deepEqual(await tones(page), [], '4:5:6 itself is silent');
    await page.click('#h-play');
    assert.deepEqual(await tones(page), [220, 275, 330]);
    // Amplitudes 1/4, 1/5, 1/6 scaled to add up to 0.55.
    const sum = 1 / 4 + 1 / 5 + 1 / 6;
    const got = await peaks(page);
    [1 / 4, 1 / 5, 1 / 6].forEach((amp, i) => assert.ok(Math.abs(got[i] - (0.55 * amp) / sum) < 1e-6, `peak ${i}`));
    assert.deepEqual(await events(page), ['play-overtones']);

    // A click switches a bar and plays it either way.
    await page.click(bar(5));
    assert.deepEqual((await view(page)).on, [4, 6]);
    await page.click(bar(9));
    assert.deepEqual((await view(page)).on, [4, 6, 9]);
    assert.deepEqual(await tones(page), [275, 495]);
    for (const n of [4, 6, 9]) await page.click(bar(n));
    v = await view(page);
    assert.deepEqual([v.on, v.play, v.saved.hOn], [[], true, []]);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('h-play')).opacity), '0.45');

    await page.click('#h-all');
    v = await view(page);
    assert.deepEqual([v.on.length, v.play], [16, false]);
    await page.selectOption('#h-pc', '0');
    await page.selectOption('#h-oct', '4');
    await page.click(bar(2));
    v = await view(page);
    assert.deepEqual([v.hz, v.labels[0], v.bars[15].ccv, v.saved.hPC, v.saved.hOct], ['261.63 Hz', 'f₀ · C4', '4186.01', 0, 4]);
    await page.click('[data-reset="overtones"]');
    v = await view(page);
    assert.deepEqual([v.pc, v.oct, v.hz, v.on.length], ['9', '1', '55.00 Hz', 16]);
    assert.deepEqual([v.saved.hPC, v.saved.hOct, v.saved.hOn.length], [9, 1, 16]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('right-click copies a bar\'s frequency with "Copied" in its note line; the readout copies f₀', async () => {
  const app = await open({ a4: 432 });
  const { page } = app;
  try {
    await pauseClock(page);
    assert.equal((await view(page)).hz, '54.00 Hz');
    await page.click(bar(7), { button: 'right' });
    assert.equal(await clipboardText(page), '378.00');
    let v = await view(page);
    assert.deepEqual([v.bars[6].note, v.bars[6].drift, v.on.length], ['Copied', '−31¢', 16], 'no toggle');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('[data-h="7"] .h-note')).color),
      'rgb(120, 102, 153)');
    assert.deepEqual(await tones(page), []);
    await page.clock.runFor(700);
    assert.equal((await view(page)).bars[6].note, 'G4');
    // The readout copies f₀ on a left click.
    await page.click('#h-hz');
    assert.equal(await clipboardText(page), '54.00');
    assert.equal(await page.textContent('#h-hz'), 'Copied');
    await page.clock.runFor(700);
    assert.equal(await page.textContent('#h-hz'), '54.00 Hz');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('sweep: sixteen tones whatever is on, ends at 3520 ms; a tab switch stops it', async () => {
  const app = await open({ hOn: [4, 5, 6] });
  const { page } = app;
  try {
    await pauseClock(page);
    await page.click('#h-sweep');
    let v = await view(page);
    assert.deepEqual([v.sweep, v.current], ['■ Stop', [1]]);
    assert.deepEqual(await tones(page), [55]);
    await page.clock.runFor(220);
    assert.deepEqual((await view(page)).current, [2]);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.h-bar.current')).outlineColor), SAFFRON);
    // The fundamental is read afresh: a new octave applies to the next tone.
    await page.selectOption('#h-oct', '2');
    await page.clock.runFor(220);
    assert.deepEqual(await tones(page), [110, 330]);
    await page.selectOption('#h-oct', '1');
    await page.clock.runFor(3519 - 440);
    v = await view(page);
    assert.deepEqual([v.sweep, v.current], ['■ Stop', [16]]);
    assert.deepEqual(await tones(page), Array.from({ length: 13 }, (_, i) => 55 * (i + 4)));
    await page.clock.runFor(1);
    v = await view(page);
    assert.deepEqual([v.sweep, v.current, v.on], ['↗ Sweep', [], [4, 5, 6]]);
    assert.deepEqual(await events(page), [], 'a sweep sends no event');
    await page.clock.runFor(1000);
    assert.deepEqual(await tones(page), []);

    await page.click('#h-sweep');
    await page.clock.runFor(220 * 3);
    await page.click('.tool[data-tab="pitch"]');
    assert.equal(await page.evaluate(() => window.S.hSweeping), false);
    await page.click('.tool[data-tab="overtones"]');
    v = await view(page);
    assert.deepEqual([v.sweep, v.current], ['↗ Sweep', []]);
    await tones(page);
    await page.clock.runFor(1000);
    assert.deepEqual(await tones(page), [], 'the timer is gone');

    // A second press stops it; so does Reset.
    await page.click('#h-sweep');
    await page.click('#h-sweep');
    assert.deepEqual((await view(page)).current, []);
    await page.click('#h-sweep');
    await page.click('[data-reset="overtones"]');
    assert.deepEqual([(await view(page)).sweep, await page.evaluate(() => window.S.hStep)], ['↗ Sweep', null]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
