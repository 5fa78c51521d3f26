// The Harmony tool in chromium with a real audio context: the key wheel and
// its details, chord chips, presets and the progression player on a paused clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, clipboardText } from './harness.mjs';

const LACQUER = 'rgb(173, 36, 33)';
const LIGHT = 'rgba(173, 36, 33, 0.2)';
const QUIET = 'rgba(255, 255, 255, 0.58)';
const PORCELAIN = 'rgb(242, 235, 219)';
const NBSP = '\u00a0';

// Records the usage events and every triad (root and third, in Hz, and the
// page clock at the call) before the document runs; the audio stays real.
function recorders() {
  window.__events = [];
  window.umami = { track: (fn) => window.__events.push(fn({}).name) };
  window.__notes = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...args) {
    window.__notes.push({ hz: this.frequency.value, t: performance.now() });
    return start.apply(this, args);
  };
}

const open = (stored = {}) =>
  openApp({ storage: JSON.stringify({ tab: 'harmony', ...stored }), initScript: recorders });

/** Triads sounded since the last call: root (Hz, two decimals), quality, time. */
const chords = (page) => page.evaluate(() => {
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
const roots = async (page) => (await chords(page)).map((c) => `${c.root} ${c.quality}`);

/** Everything the key details and tiles show. */
const details = (page) => page.evaluate(() => {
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
const wheel = (page) => page.evaluate(() => {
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
const pattern = (fills) => fills.map((f) => ({ [LACQUER]: 'X', [LIGHT]: 'o', [QUIET]: '.' })[f] ?? '?').join('');

/** Page position of wheel point (radius, angle in degrees, 0 = three o'clock). */
async function wheelPoint(page, r, deg) {
  const box = await page.locator('#f-svg').boundingBox();
  const a = (deg * Math.PI) / 180;
  return { x: box.x + (215 + r * Math.cos(a)) * (box.width / 430), y: box.y + (215 + r * Math.sin(a)) * (box.height / 430) };
}
/** A real click on slot i's label (outer ring or inner), which lets the click through to the segment. */
async function clickKey(page, i, minor = false) {
  const angle = 30 * i - 90;
  const { x, y } = minor ? await wheelPoint(page, 125, angle) : await wheelPoint(page, 184, angle);
  await page.mouse.click(x, y);
}

test('defaults and the A minor view: tiles, details, wheel colours, tonic triads', async () => {
  const app = await open();
  const { page } = app;
  try {
    let v = await details(page);
    assert.deepEqual(v.tiles, ['C', '0', 'Am']);
    assert.deepEqual(v.cv, ['C', '0', 'Am']);
    assert.equal(v.name, 'C major');
    assert.equal(v.sig, `0${NBSP}no accidentals`);
    assert.equal(v.sigBold, '0');
    assert.equal(v.scale, 'C D E F G A B');
    assert.deepEqual(v.tonic, [true, false, false, false, false, false, false]);
    assert.equal(v.tonicFace, LACQUER);
    assert.equal(v.chords, 'CI Dmii Emiii FIV GV Amvi B°vii°');
    assert.equal(v.degrees, v.chords);
    assert.deepEqual(v.rows, ['Am', 'G', 'F']);

    let w = await wheel(page);
    assert.deepEqual(w.size, ['430', '430', '0 0 430 430']);
    assert.equal(w.order, Array.from({ length: 12 }, (_, i) => `${i}/0 ${i}/1`).join(' '));
    assert.equal(pattern(w.outer), 'Xo.........o');
    assert.equal(pattern(w.inner), 'o...........');
    assert.deepEqual(w.pointerEvents, ['none']);
    assert.deepEqual(w.labels.slice(0, 3), [['C', PORCELAIN], ['0', 'rgba(242, 235, 219, 0.8)'], ['Am', 'rgb(122, 116, 104)']]);
    assert.deepEqual(w.labels.slice(3, 6), [['G', 'rgb(38, 34, 28)'], ['1♯', 'rgb(168, 161, 150)'], ['Em', 'rgb(122, 116, 104)']]);
    assert.deepEqual(w.labels.slice(-3), [['C', 'rgb(0, 0, 0)'], ['major', 'rgb(122, 116, 104)'], ['0', LACQUER]]);

    // The inner segment of slot 0, clicked through its label.
    await clickKey(page, 0, true);
    v = await details(page);
    assert.deepEqual(v.tiles, ['Am', '0', 'C']);
    assert.equal(v.name, 'A minor');
    assert.equal(v.scale, 'A B C D E F G');
    assert.equal(v.chords, 'Ami B°ii° CIII Dmiv Emv FVI GVII');
    assert.deepEqual(v.rows, ['C', 'Em', 'Dm']);
    assert.deepEqual([v.saved.fIdx, v.saved.fMin], [0, true]);
    w = await wheel(page);
    assert.equal(pattern(w.inner), 'Xo.........o');
    assert.equal(pattern(w.outer), 'o...........');
    assert.deepEqual(w.labels.slice(0, 3).map((l) => l[1]), ['rgb(38, 34, 28)', 'rgb(168, 161, 150)', PORCELAIN]);
    assert.deepEqual(w.labels.slice(-3).map((l) => l[0]), ['Am', 'minor', '0']);
    assert.deepEqual(await roots(page), ['220 min'], 'an A minor triad on A3');
    await clickKey(page, 0, true);
    assert.deepEqual(await roots(page), ['220 min'], 'the selected key again replays its triad');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('slots 6, 7 and 11: signatures, E♯°, D♯ minor, wrap-around; copies; centre, gap and between-rings clicks', async () => {
  const app = await open();
  const { page } = app;
  try {
    await clickKey(page, 6);
    let v = await details(page);
    assert.deepEqual(v.tiles, ['F♯', '6♯', 'D♯m']);
    assert.deepEqual(v.cv, ['F#', '6#', 'D#m']);
    assert.equal(v.sig, `6♯${NBSP}F♯${NBSP} C♯${NBSP} G♯${NBSP} D♯${NBSP} A♯${NBSP} E♯`);
    assert.equal(v.ccv, 'F# G#m A#m B C# D#m E#°');
    assert.deepEqual(v.rows, ['D♯m', 'D♭', 'B']);
    assert.deepEqual(await roots(page), ['185 maj']);
    await clickKey(page, 6, true);
    v = await details(page);
    assert.deepEqual([v.name, v.scale], ['D♯ minor', 'D♯ E♯ F♯ G♯ A♯ B C♯']);

    await clickKey(page, 7);
    v = await details(page);
    assert.deepEqual([v.tiles, v.cv[1], v.name], [['D♭', '5♭', 'B♭m'], '5b', 'D♭ major']);
    assert.equal(v.sig, `5♭${NBSP}B♭${NBSP} E♭${NBSP} A♭${NBSP} D♭${NBSP} G♭`);
    assert.deepEqual((await roots(page)).slice(-1), ['138.59 maj']);
    await page.click('#f-m2');
    assert.equal(await clipboardText(page), '5b');

    await clickKey(page, 11);
    let w = await wheel(page);
    assert.equal(pattern(w.outer), 'o.........oX', 'C lights up as the dominant of F across the top');
    await clickKey(page, 0);
    w = await wheel(page);
    assert.equal(pattern(w.outer), 'Xo.........o', 'F lights up as the subdominant of C');

    // Scale chips copy their ASCII note with a check mark; chord chips copy on a right click without sounding.
    await clickKey(page, 3);
    await chords(page);
    const scaleChip = page.locator('#f-scale .chip').nth(2);
    await scaleChip.click();
    assert.equal(await clipboardText(page), 'C#');
    assert.equal(await scaleChip.textContent(), '✓');
    const chordChip = page.locator('#f-chords .chip').nth(1);
    await chordChip.click({ button: 'right' });
    assert.equal(await clipboardText(page), 'Bm');
    assert.equal(await chordChip.locator('.a').textContent(), 'Copied');
    assert.equal(await chordChip.locator('.b').textContent(), 'ii');
    assert.deepEqual(await chords(page), []);
    assert.deepEqual((await details(page)).saved.prog, []);

    const before = await details(page);
    const wheelBefore = await wheel(page);
    for (const [r, deg, what] of [[0, 0, 'centre'], [40, 120, 'centre disc'], [184, -75, 'gap between C and G'],
      [152, 30, 'space between the rings'], [125, 105, 'inner gap'], [214, 0, 'outside the wheel']]) {
      const { x, y } = await wheelPoint(page, r, deg);
      await page.mouse.click(x, y);
      assert.deepEqual(await chords(page), [], `${what}: no sound`);
      assert.deepEqual(await wheel(page), wheelBefore, `${what}: the wheel is unchanged`);
      assert.deepEqual((await details(page)).saved, before.saved, `${what}: nothing changed`);
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the concert pitch scales the chords; a saved fMin that is no boolean still renders', async () => {
  let app = await open({ a4: 432 });
  try {
    await clickKey(app.page, 0);
    assert.deepEqual(await roots(app.page), ['128.43 maj']);
    await app.page.click('#f-chords .chip >> nth=5');
    assert.deepEqual(await roots(app.page), ['216 min'], 'vi: A3 at 432 Hz');
  } finally {
    await app.close();
  }
  for (const [fMin, name] of [[1, 'F♯ minor'], ['yes', 'F♯ minor'], [0, 'A major'], [null, 'A major']]) {
    app = await open({ fIdx: 3, fMin });
    try {
      const v = await details(app.page);
      assert.equal(v.name, name, `fMin ${JSON.stringify(fMin)}`);
      assert.equal(pattern((await wheel(app.page))[name.endsWith('minor') ? 'inner' : 'outer']).indexOf('X'), 3);
      assert.equal(await app.page.locator('#f-preset option').count(), 5);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

const seq = (page) => page.evaluate(() => {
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

const MAJOR_PRESETS = ['✦ Presets…', 'I–V–vi–IV', 'I–vi–IV–V', 'ii–V–I', 'I–IV–vi–V'];
const MINOR_PRESETS = ['✦ Presets…', 'i–VI–III–VII', 'i–iv–v–i', 'i–VII–VI–v', 'ii°–v–i'];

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

const START_MS = 1_000_000;
async function pauseClock(page) {
  await page.clock.install({ time: START_MS });
  await page.clock.pauseAt(START_MS + 1000);
}
const playEvents = (page) => page.evaluate(() => window.__events.filter((e) => e === 'play-progression').length);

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
