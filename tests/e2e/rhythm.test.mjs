// The Rhythm tool in chromium with a real audio context: wheel, controls,
// presets, tiles and the tick player.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';

const FERN = 'rgb(107, 143, 77)';
const QUIET = 'rgba(255, 255, 255, 0.58)';
const SAFFRON = 'rgb(235, 163, 61)';

// Records the usage events and every oscillator start (its frequency) before
// the document runs; the audio itself stays real.
function recorders() {
  window.__events = [];
  window.umami = { track: (fn) => window.__events.push(fn({}).name) };
  window.__ticks = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...args) {
    window.__ticks.push(this.frequency.value);
    return start.apply(this, args);
  };
  window.__warnings = [];
  const warn = console.warn;
  console.warn = (...args) => {
    window.__warnings.push(args.map(String).join(' '));
    warn.apply(console, args);
  };
}

const open = (stored = {}) =>
  openApp({ storage: JSON.stringify({ tab: 'rhythm', ...stored }), initScript: recorders });

/** What the wheel shows: dots (fill, stroke, width, r), polygon points, centre texts. */
const wheel = (page) => page.evaluate(() => {
  const svg = document.getElementById('r-svg');
  const dots = [...svg.querySelectorAll('circle.dot')].map((c) => {
    const cs = getComputedStyle(c);
    return { fill: cs.fill, stroke: cs.stroke, width: cs.strokeWidth, r: Number(c.getAttribute('r')) };
  });
  const poly = svg.querySelector('polygon');
  return {
    size: [svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')],
    dots,
    points: poly ? poly.getAttribute('points').trim().split(/\s+/).map((p) => p.split(',').map(Number)) : null,
    texts: [...svg.querySelectorAll('text')].map((t) => t.textContent),
  };
});

const view = (page) => page.evaluate(() => ({
  n: document.getElementById('r-n').textContent,
  k: document.getElementById('r-k').textContent,
  r: document.getElementById('r-r').textContent,
  play: document.getElementById('r-play').textContent,
  disabled: document.getElementById('r-play').disabled,
  m: [1, 2, 3].map((i) => document.getElementById('r-m' + i).textContent),
  cv: [1, 2, 3].map((i) => document.getElementById('r-m' + i).closest('.metric').dataset.cv),
  stepLabel: document.getElementById('r-m2').closest('.metric').querySelector('.l').textContent,
  caption: document.getElementById('r-bpm').textContent,
  on: [...document.querySelectorAll('#r-notes button.on')].map((b) => b.textContent),
  saved: JSON.parse(localStorage.getItem('tolvane') ?? '{}'),
}));

/** Hit pattern as x/. and the index of the highlighted dot (-1 for none). */
const shown = async (page) => {
  const w = await wheel(page);
  return {
    pattern: w.dots.map((d) => (d.fill === FERN ? 'x' : '.')).join(''),
    current: w.dots.findIndex((d) => d.stroke === SAFFRON),
  };
};

// One real click, then repeats dispatched in the page (a real click costs
// about a quarter second on a loaded machine).
const press = async (page, code, times = 1) => {
  await page.click(`[data-r="${code}"]`);
  await page.evaluate(([sel, n]) => {
    for (let i = 0; i < n; i++) document.querySelector(sel).click();
  }, [`[data-r="${code}"]`, times - 1]);
};

// Expected ring positions, computed here independently of the drawing code.
const ringPoint = (i, n) => {
  const a = ((i * 360) / n - 90) * (Math.PI / 180);
  return [215 + 178 * Math.cos(a), 215 + 178 * Math.sin(a)];
};

function assertPoints(actual, hits, n) {
  assert.equal(actual.length, hits.length);
  hits.forEach((h, j) => {
    const [x, y] = ringPoint(h, n);
    assert.ok(Math.abs(actual[j][0] - x) < 0.01 && Math.abs(actual[j][1] - y) < 0.01, `point of step ${h}`);
  });
}

test('wheel: E(3,8), no hits, one hit, two hits, every hit', async () => {
  const app = await open();
  const { page } = app;
  try {
    let w = await wheel(page);
    assert.deepEqual(w.size, ['430', '430', '0 0 430 430']);
    assert.equal(w.dots.length, 8);
    assert.deepEqual(w.dots.map((d) => d.fill), [FERN, QUIET, QUIET, FERN, QUIET, QUIET, FERN, QUIET]);
    assert.ok(w.dots.every((d) => d.r === 17 && d.stroke !== SAFFRON && d.width === '1px'));
    assertPoints(w.points, [0, 3, 6], 8);
    assert.deepEqual(w.texts, ['E(3,8)', '1/16 · 125.0 ms']);
    let v = await view(page);
    assert.deepEqual([v.n, v.k, v.r, v.play, v.disabled], ['8', '3', '0', '▶ Play', false]);
    assert.deepEqual(v.m, ['E(3,8)', '125.0 ms', '1000 ms']);
    assert.deepEqual(v.cv, ['E(3,8)', '125.0', '1000']);
    assert.equal(v.stepLabel, 'Step 1/16');
    assert.equal(v.caption, '120 BPM from the Tempo tab');
    assert.deepEqual(v.on, ['1/16']);

    await press(page, 'k-', 4); // one more than needed: k stays at 0
    w = await wheel(page);
    v = await view(page);
    assert.equal(w.points, null);
    assert.ok(w.dots.every((d) => d.fill === QUIET));
    assert.deepEqual([v.k, v.disabled, v.m[0], v.m[2]], ['0', true, 'E(0,8)', '1000 ms']);
    await page.click('#r-play', { force: true });
    assert.equal((await view(page)).play, '▶ Play');

    await press(page, 'k+');
    w = await wheel(page);
    assert.equal(w.points, null);
    assert.equal((await shown(page)).pattern, 'x.......');
    assert.equal((await view(page)).disabled, false);

    await press(page, 'k+');
    w = await wheel(page);
    assert.equal((await shown(page)).pattern, 'x...x...');
    assertPoints(w.points, [0, 4], 8); // a straight line across

    await press(page, 'k+', 7);
    w = await wheel(page);
    assert.equal((await view(page)).k, '8');
    assertPoints(w.points, [0, 1, 2, 3, 4, 5, 6, 7], 8); // the regular octagon
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('controls clamp without wrapping; presets and Reset', async () => {
  const app = await open({ eN: 15, eK: 3, eR: 0 });
  const { page } = app;
  try {
    await press(page, 'n+', 2);
    let v = await view(page);
    assert.equal(v.n, '16');
    let w = await wheel(page);
    assert.equal(w.dots.length, 16);
    assert.ok(w.dots.every((d) => d.r === 13));

    await press(page, 'r+', 16);
    assert.equal((await view(page)).r, '15');
    await press(page, 'r+');
    assert.equal((await view(page)).r, '15', 'no wrap to 0');
    await press(page, 'k+', 20);
    assert.equal((await view(page)).k, '16');

    await press(page, 'n-', 6); // n 10 pulls k to 10 and r to 9
    v = await view(page);
    assert.deepEqual([v.n, v.k, v.r], ['10', '10', '9']);
    assert.deepEqual([v.saved.eN, v.saved.eK, v.saved.eR], [10, 10, 9]);
    assert.ok((await wheel(page)).dots.every((d) => d.r === 15));
    await press(page, 'n-', 12);
    v = await view(page);
    assert.deepEqual([v.n, v.k, v.r], ['1', '1', '0']);
    await press(page, 'r-');
    assert.equal((await view(page)).r, '0');

    await page.selectOption('#r-preset', '7,12');
    await press(page, 'r+', 3);
    await page.click('#r-notes button[data-n="8"]');
    await page.selectOption('#r-preset', { label: 'Cinquillo · E(5,8)' });
    v = await view(page);
    assert.deepEqual([v.n, v.k, v.r, v.on[0]], ['8', '5', '0', '1/8']);
    assert.equal((await shown(page)).pattern, 'x.x.xx.x');
    assert.equal(await page.inputValue('#r-preset'), '');
    assert.equal(await page.locator('#r-preset option:checked').textContent(), '✦ Presets…');
    const options = await page.locator('#r-preset option').allTextContents();
    assert.deepEqual(options, ['✦ Presets…', 'Tresillo · E(3,8)', 'Cinquillo · E(5,8)', 'Bembé · E(7,12)',
      'Bossa · E(5,16)', 'Aksak · E(4,9)']);
    await page.selectOption('#r-preset', '4,9');
    assert.equal((await shown(page)).pattern, 'x..x.x.x.');
    await page.selectOption('#r-preset', '');
    assert.equal((await view(page)).k, '4', 'the placeholder changes nothing');

    await page.click('[data-reset="rhythm"]');
    v = await view(page);
    assert.deepEqual([v.n, v.k, v.r, v.on[0], v.m[0]], ['8', '3', '0', '1/16', 'E(3,8)']);
    assert.deepEqual([v.saved.eN, v.saved.eK, v.saved.eR, v.saved.eNote], [8, 3, 0, 16]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('tiles at 90 BPM and 1/16, and at other step lengths', async () => {
  const app = await open({ bpm: 90 });
  const { page } = app;
  try {
    let v = await view(page);
    assert.deepEqual(v.m, ['E(3,8)', '166.7 ms', '1333 ms']);
    assert.deepEqual(v.cv, ['E(3,8)', '166.7', '1333']);
    assert.equal(v.caption, '90 BPM from the Tempo tab');
    await page.click('#r-notes button[data-n="4"]');
    v = await view(page);
    assert.deepEqual([v.stepLabel, v.m[1], v.m[2], v.on[0]], ['Step 1/4', '666.7 ms', '5333 ms', '1/4']);
    assert.deepEqual((await wheel(page)).texts, ['E(3,8)', '1/4 · 666.7 ms']);
    // A click on the strip outside its buttons does nothing.
    await page.locator('#r-notes').click({ position: { x: 1, y: 1 }, force: true });
    assert.equal((await view(page)).on[0], '1/4');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

const ACCENT = 1760;
const SOFT = 1175;
const ticks = (page) => page.evaluate(() => window.__ticks.splice(0));
const events = (page) => page.evaluate(() => window.__events.filter((e) => e === 'play-rhythm').length);

test('player: steps, highlights and ticks on the timer; edits apply at the next step', async () => {
  const app = await open();
  const { page } = app;
  try {
    await page.clock.install();
    // The installed clock runs by itself until paused.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.click('#r-play');
    assert.equal(await page.evaluate(() => window.S.ePlaying), true);
    assert.deepEqual(await shown(page), { pattern: 'x..x..x.', current: 0 });
    assert.deepEqual(await ticks(page), [ACCENT], 'the first tick sounds at once');
    assert.equal((await view(page)).play, '■ Stop');
    assert.equal(await events(page), 1);

    await page.clock.runFor(125);
    assert.equal((await shown(page)).current, 1);
    await page.clock.runFor(125 * 7);
    assert.equal((await shown(page)).current, 0, 'wraps after n steps');
    // Steps 1..7 then 0: hits at 3, 6 and 0.
    assert.deepEqual(await ticks(page), [SOFT, SOFT, ACCENT, SOFT, SOFT, ACCENT, SOFT, ACCENT]);

    // Lowering k to 0 while playing: soft ticks go on and Stop stays usable.
    await press(page, 'k-', 3);
    let v = await view(page);
    assert.deepEqual([v.play, v.disabled], ['■ Stop', false]);
    await page.clock.runFor(125 * 2);
    assert.deepEqual(await ticks(page), [SOFT, SOFT]);
    await press(page, 'k+', 3);

    // Shrinking n below the current step: no highlight until the next step.
    await page.clock.runFor(125 * 4); // on step 6
    assert.equal((await shown(page)).current, 6);
    await press(page, 'n-', 3); // n = 5
    assert.equal((await shown(page)).current, -1);
    await ticks(page);
    await page.clock.runFor(125);
    assert.equal((await shown(page)).current, 2, '(6 + 1) mod 5');
    assert.deepEqual(await ticks(page), [ACCENT], 'E(3,5) = x.x.x has a hit on step 2');
    assert.equal(await events(page), 1, 'no restart for n, k or r');

    await page.click('#r-play');
    v = await view(page);
    assert.deepEqual([v.play, (await shown(page)).current], ['▶ Play', -1]);
    await page.clock.runFor(1000);
    assert.deepEqual(await ticks(page), []);
    assert.equal(await page.evaluate(() => window.S.eStep), null);
    assert.deepEqual(await page.evaluate(() => window.__warnings.filter((w) => w.startsWith('audio:'))), []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('player: keeps its tempo over minutes when a step is a fraction of a millisecond', async () => {
  // 400 BPM at 1/16 is 37.5 ms a step, 128 BPM 117.1875 ms: a minute holds exactly 1600
  // of the first, five minutes 2560 of the second. A timer counting whole milliseconds
  // plays 1621 and 2564.
  for (const [bpm, runMs, steps] of [[400, 60000, 1600], [128, 300000, 2560]]) {
    const app = await open({ bpm, eNote: 16, eN: 16, eK: 16 });
    const { page } = app;
    try {
      await page.clock.install();
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      // Timers take whole milliseconds (the delay is a WebIDL long); the test clock would
      // keep the fraction, so the platform's truncation is put back in front of it.
      await page.evaluate(() => {
        for (const name of ['setTimeout', 'setInterval']) {
          const timer = window[name];
          window[name] = (fn, ms, ...args) => timer(fn, Math.trunc(ms), ...args);
        }
      });
      await page.click('#r-play');
      await ticks(page);
      await page.clock.runFor(runMs);
      assert.equal((await ticks(page)).length, steps, `${bpm} BPM`);
      assert.equal(await page.evaluate(() => window.S.eStep), steps % 16);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

test('player: a step length restarts it; a tab switch and Reset stop it', async () => {
  const app = await open();
  const { page } = app;
  const stopped = async (why) => {
    const v = await view(page);
    assert.deepEqual([v.play, (await shown(page)).current], ['▶ Play', -1], why);
    await ticks(page);
    await page.clock.runFor(1000);
    assert.deepEqual(await ticks(page), [], `${why}: the timer is gone`);
  };
  try {
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.click('#r-play');
    await page.clock.runFor(125 * 4);
    assert.equal((await shown(page)).current, 4);
    await ticks(page);

    await page.click('#r-notes button[data-n="8"]');
    assert.equal((await shown(page)).current, 0, 'restarts from step 0');
    assert.deepEqual(await ticks(page), [ACCENT], 'with an immediate tick');
    assert.equal(await events(page), 2, 'and a new play event');
    assert.equal((await view(page)).play, '■ Stop');
    await page.clock.runFor(125);
    assert.equal((await shown(page)).current, 0, 'the new period is 250 ms');
    await page.clock.runFor(125);
    assert.equal((await shown(page)).current, 1);

    await page.click('.tool[data-tab="tempo"]');
    assert.equal(await page.evaluate(() => window.S.ePlaying), false);
    await page.click('.tool[data-tab="rhythm"]');
    await stopped('after a tab switch');

    await page.click('#r-play');
    await page.clock.runFor(250 * 3);
    await press(page, 'n+', 2);
    await page.click('[data-reset="rhythm"]');
    await stopped('after Reset');
    const v = await view(page);
    assert.deepEqual([v.n, v.on[0]], ['8', '1/16']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
