// The Harmony tool's progression player in chromium with a real audio
// context: chips, presets per mode, and the player on a paused clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAJOR_PRESETS, MINOR_PRESETS, chords, clickKey, details, open, pauseClock, playEvents, roots, seq,
} from './harmony-page.mjs';

test('chips add and remove; presets per mode, relabelled on a mode change, untouched between major keys', async () => {
  const app = await open({ bpm: 98.5 });
  const { page } = app;
  try {
    let s = await seq(page);
    assert.deepEqual([s.chips, s.empty, s.disabled, s.play], ['', 'Tap chords above to build a loop', [true, true], '▶ Play']);
    assert.equal(s.note, '98.5 BPM · 2 beats/chord');
    assert.deepEqual(s.presets, MAJOR_PRESETS);

    await page.click('#f-chords .chip >> nth=1');
    assert.deepEqual(await roots(page), ['146.83 min'], 'Dm on D3');
    await page.click('#f-degrees .chip >> nth=6');
    assert.deepEqual(await roots(page), ['246.94 dim'], 'B° on B3');
    await page.click('#f-degrees .chip >> nth=1');
    assert.deepEqual(await roots(page), ['146.83 min']);
    s = await seq(page);
    assert.deepEqual([s.chips, s.prog, s.empty, s.disabled], ['Dmii B°vii° Dmii', [1, 6, 1], null, [false, false]]);
    await page.click('#f-seq .seqchip >> nth=0');
    s = await seq(page);
    assert.deepEqual([s.chips, s.prog], ['B°vii° Dmii', [6, 1]]);
    assert.deepEqual(await chords(page), [], 'a removal makes no sound');

    await page.selectOption('#f-preset', { label: 'I–V–vi–IV' });
    s = await seq(page);
    assert.deepEqual([s.chips, s.prog, s.preset], ['CI GV Amvi FIV', [0, 4, 5, 3], '']);
    assert.deepEqual(await chords(page), [], 'a preset makes no sound');
    await page.selectOption('#f-preset', { label: 'ii–V–I' });
    assert.deepEqual((await seq(page)).prog, [1, 4, 0]);
    await page.selectOption('#f-preset', { label: 'I–V–vi–IV' });

    await clickKey(page, 0, true);
    s = await seq(page);
    assert.equal(s.chips, 'Ami Emv FVI Dmiv', 'the same degrees read in A minor');
    assert.deepEqual(s.presets, MINOR_PRESETS);
    await page.selectOption('#f-preset', { label: 'ii°–v–i' });
    assert.deepEqual((await seq(page)).prog, [1, 4, 0], 'ii°–v–i stores the same degrees as ii–V–I');
    await page.selectOption('#f-preset', '');
    assert.deepEqual((await seq(page)).prog, [1, 4, 0], 'the placeholder does nothing');

    // Between two major keys the options stay the very same elements.
    await clickKey(page, 0);
    assert.deepEqual((await seq(page)).presets, MAJOR_PRESETS);
    await page.evaluate(() => { document.querySelectorAll('#f-preset option')[2].dataset.mark = 'kept'; });
    await clickKey(page, 1);
    await clickKey(page, 9);
    assert.equal(await page.locator('#f-preset option[data-mark="kept"]').count(), 1);
    assert.equal((await seq(page)).chips, 'Fmii B♭V E♭I', 'ii–V–I in E♭ major');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});


test('player at 120 BPM: ii–V–I on the beat, looping; a key change relabels and plays on in time', async () => {
  const app = await open();
  const { page } = app;
  try {
    await pauseClock(page);
    await page.selectOption('#f-preset', { label: 'ii–V–I' });
    await page.click('#f-play');
    const t0 = await page.evaluate(() => performance.now());
    let s = await seq(page);
    assert.deepEqual([s.play, s.now, s.playing, s.note], ['■ Stop', 0, true, '120 BPM · 2 beats/chord']);
    assert.equal(await playEvents(page), 1);

    await page.clock.runFor(999);
    assert.equal((await seq(page)).now, 0);
    await page.clock.runFor(1);
    assert.equal((await seq(page)).now, 1);
    await page.clock.runFor(3000);
    const heard = await chords(page);
    assert.deepEqual(heard.map((c) => `${c.root} ${c.quality}`), ['146.83 min', '196 maj', '130.81 maj', '146.83 min', '196 maj']);
    assert.deepEqual(heard.map((c) => c.t - t0), [0, 1000, 2000, 3000, 4000]);
    assert.equal((await seq(page)).now, 1);

    // A minor at 4500 ms: its tonic triad at once, then the stored degrees in A minor on the old grid.
    await page.clock.runFor(500);
    await clickKey(page, 0, true);
    s = await seq(page);
    assert.deepEqual([s.chips, s.now, s.play], ['B°ii° Emv Ami', 1, '■ Stop']);
    await page.clock.runFor(1000);
    const after = await chords(page);
    assert.deepEqual(after.map((c) => `${c.root} ${c.quality}`), ['220 min', '220 min']);
    assert.deepEqual(after.map((c) => c.t - t0), [4500, 5000]);
    assert.equal(await playEvents(page), 1, 'a key change neither stops nor restarts');

    // A chord added while playing sounds at once and joins the loop.
    await page.click('#f-chords .chip >> nth=3');
    assert.deepEqual(await roots(page), ['146.83 min']);
    await page.clock.runFor(2000);
    assert.deepEqual(await roots(page), ['146.83 min', '246.94 dim'], 'the added Dm after Am, then the wrap to B°');
    await page.clock.runFor(2000);
    assert.deepEqual(await roots(page), ['164.81 min', '220 min']);

    await page.click('#f-play');
    s = await seq(page);
    assert.deepEqual([s.play, s.now, s.playing], ['▶ Play', -1, false]);
    await page.clock.runFor(3000);
    assert.deepEqual(await chords(page), []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('player at 128 BPM keeps the fraction of its 937.5 ms period', async () => {
  const app = await open({ bpm: 128, prog: [0, 3, 4, 0] });
  const { page } = app;
  try {
    await pauseClock(page);
    await page.click('#f-play');
    const t0 = await page.evaluate(() => performance.now());
    await page.clock.runFor(15000);
    const times = (await chords(page)).map((c) => c.t - t0);
    assert.equal(times.length, 17);
    times.forEach((t, n) => assert.ok(t >= n * 937.5 && t < n * 937.5 + 1, `chord ${n} at ${t} ms`));
    assert.equal(times[16], 15000);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('player stops: last chip removed, Clear, tab switch, Reset; the index stays plain; idle after a reload', async () => {
  const app = await open({ prog: [2] });
  const { page } = app;
  const stopped = async (why) => {
    const s = await seq(page);
    assert.deepEqual([s.play, s.now, s.playing], ['▶ Play', -1, false], why);
    await chords(page);
    await page.clock.runFor(3000);
    assert.deepEqual(await chords(page), [], `${why}: the timer is gone`);
  };
  try {
    await pauseClock(page);
    await page.click('#f-play');
    await page.clock.runFor(1000);
    await page.click('#f-seq .seqchip');
    await stopped('after removing the last chip');
    let s = await seq(page);
    assert.deepEqual([s.disabled, s.empty], [[true, true], 'Tap chords above to build a loop']);
    await page.click('#f-play', { force: true });
    assert.equal(await playEvents(page), 1, 'Play with an empty list does nothing');

    await page.selectOption('#f-preset', { label: 'I–V–vi–IV' });
    await page.click('#f-play');
    await page.clock.runFor(3000);
    assert.equal((await seq(page)).now, 3);
    // Removing two chips while on index 3: no chip is highlighted, the next tick plays (3 + 1) mod 2 = 0.
    await page.click('#f-seq .seqchip >> nth=1');
    await page.click('#f-seq .seqchip >> nth=1');
    s = await seq(page);
    assert.deepEqual([s.chips, s.now, s.playing], ['CI FIV', -1, true]);
    await chords(page);
    await page.clock.runFor(1000);
    assert.deepEqual([(await seq(page)).now, await roots(page)], [0, ['130.81 maj']]);
    await page.click('#f-clear');
    await stopped('after Clear');
    assert.deepEqual((await seq(page)).prog, []);

    await page.selectOption('#f-preset', { label: 'ii–V–I' });
    await page.click('#f-play');
    await page.click('.tool[data-tab="tempo"]');
    assert.equal(await page.evaluate(() => window.S.pPlaying), false);
    await page.click('.tool[data-tab="harmony"]');
    await stopped('after a tab switch');

    await clickKey(page, 4, true);
    await page.click('#f-play');
    await page.clock.runFor(1000);
    await page.click('[data-reset="harmony"]');
    await stopped('after Reset');
    const v = await details(page);
    assert.deepEqual([v.name, v.saved.fIdx, v.saved.fMin, v.saved.prog], ['C major', 0, false, []]);

    await page.selectOption('#f-preset', { label: 'I–vi–IV–V' });
    await page.click('#f-play');
    await page.clock.runFor(2000);
    await page.reload();
    s = await seq(page);
    assert.deepEqual([s.chips, s.now, s.playing, s.play], ['CI Amvi FIV GV', -1, false, '▶ Play']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
