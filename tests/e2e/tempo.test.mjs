// The Tempo tool in the browser: worked values, the live BPM field, taps
// by button and space bar, and the tempo kept across a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pauseClock } from './harness.mjs';

const bpm = (page) => page.evaluate(() => window.S.bpm);

async function commitBpm(page, value) {
  await page.fill('#t-bpm', value);
  await page.press('#t-bpm', 'Enter');
}

/** The shown tool: metric texts and the matrix as {label: [cells]} with copy texts. */
function readTempo(page) {
  return page.evaluate(() => {
    const rows = {};
    for (const tr of document.querySelectorAll('#t-table tr')) {
      const cells = [...tr.cells];
      if (cells[0].tagName === 'TH') continue;
      rows[cells[0].textContent] = {
        text: cells.slice(1).map((c) => c.textContent),
        copy: cells.slice(1).map((c) => c.dataset.cv),
        classes: tr.className,
        bar: getComputedStyle(cells[0].querySelector('.notebar')).backgroundColor,
      };
    }
    const metric = (i) => {
      const v = document.getElementById(`t-m${i}`);
      return [v.textContent, v.closest('.metric').dataset.cv];
    };
    return {
      metrics: [metric(1), metric(2), metric(3)],
      head: [...document.querySelectorAll('#t-table th')].map((th) => th.textContent),
      rows,
      field: document.getElementById('t-bpm').value,
      slider: document.getElementById('t-slider').value,
    };
  });
}

test('worked values at 120, 20, 400 and 128.5 BPM', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    let v = await readTempo(page);
    assert.deepEqual(v.metrics, [['500.00 ms', '500.00'], ['375.00 ms', '375.00'], ['8.00', '8.00']]);
    assert.deepEqual(v.head, ['Note', 'Straight', 'Dotted', 'Triplet', 'Hz']);
    assert.deepEqual(Object.keys(v.rows), ['32/1', '16/1', '8/1', '4/1', '2/1', '1/1', '1/2', '1/4', '1/8',
      '1/16', '1/32', '1/64', '1/128', '1/256', '1/512']);
    assert.deepEqual(v.rows['1/1'].text, ['2000.00 ms', '3000.00 ms', '1333.33 ms', '0.500']);
    assert.deepEqual(v.rows['1/1'].copy, ['2000.00', '3000.00', '1333.33', '0.500']);
    assert.equal(v.rows['32/1'].text[3], '0.0156');
    assert.deepEqual(v.rows['1/512'].text, ['3.91 ms', '5.86 ms', '2.60 ms', '256.00']);
    assert.equal(v.rows['1/128'].text[0], '15.63 ms');
    assert.equal(v.rows['1/64'].text[1], '46.88 ms');
    assert.equal(v.rows['1/64'].copy[1], '46.88');
    // Stripes on every second row; the whole note is also marked, in teal.
    assert.deepEqual(Object.values(v.rows).map((r) => r.classes),
      ['', 'stripe', '', 'stripe', '', 'stripe whole-note', '', 'stripe', '', 'stripe', '', 'stripe', '', 'stripe', '']);
    assert.equal(v.rows['1/1'].bar, 'rgb(41, 140, 140)');
    assert.equal(v.rows['1/4'].bar, 'rgb(235, 163, 61)');
    assert.equal(v.rows['1/8'].bar, 'rgba(0, 0, 0, 0.2)');
    assert.equal(await page.locator('#t-table tr.whole-note td').first().evaluate((td) => getComputedStyle(td).color),
      'rgb(41, 140, 140)');

    await commitBpm(page, '20');
    v = await readTempo(page);
    assert.deepEqual(v.rows['32/1'].text.slice(0, 1).concat(v.rows['32/1'].text[3]), ['384000.00 ms', '0.0026']);
    assert.deepEqual(v.metrics[0], ['3000.00 ms', '3000.00']);

    await commitBpm(page, '400');
    v = await readTempo(page);
    assert.deepEqual([v.rows['1/512'].text[0], v.rows['1/512'].text[3]], ['1.17 ms', '853.33']);
    assert.deepEqual(v.metrics, [['150.00 ms', '150.00'], ['112.50 ms', '112.50'], ['26.67', '26.67']]);

    await commitBpm(page, '128.5');
    v = await readTempo(page);
    assert.equal(v.field, '128.5');
    assert.equal(v.slider, '129');
    assert.deepEqual(v.metrics[0], ['466.93 ms', '466.93']);
    assert.equal(await page.textContent('.formula'),
      'Straight = 60000 / BPM × 4 × A/B\u00a0·\u00a0Dotted × 1.5\u00a0·\u00a0Triplet × 2/3\u00a0·\u00a0click a value to copy');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the BPM field applies only values in range while typing and never rewrites itself', async () => {
  const app = await openApp({ storage: JSON.stringify({ bpm: 150 }) });
  const { page } = app;
  try {
    await pauseClock(page);
    await page.fill('#t-bpm', '');
    const seen = [];
    for (const ch of '120') {
      await page.type('#t-bpm', ch);
      seen.push(await bpm(page));
    }
    assert.deepEqual(seen, [150, 150, 120]);
    // The render at 128.5 would write "128.5"; the field keeps the typed text.
    await page.fill('#t-bpm', '128.50');
    assert.equal(await bpm(page), 128.5);
    assert.equal(await page.textContent('#summary'), 'A4 = 440 Hz\n128.5 BPM = 466.9 ms');
    assert.equal(await page.inputValue('#t-bpm'), '128.50');

    // A render from a timer (the copy feedback's) while typing leaves the field alone.
    await page.click('#t-m1');
    await page.focus('#t-bpm');
    await page.fill('#t-bpm', '13');
    await page.clock.runFor(700);
    assert.equal(await page.textContent('#t-m1'), '466.93 ms', 'the timer rendered');
    assert.equal(await page.inputValue('#t-bpm'), '13');
    assert.equal(await bpm(page), 128.5);

    // Commits clamp; text that isn't a number gives 120.
    for (const [typed, want] of [['1000', 400], ['', 120], ['5', 20], ['-3', 20], ['250.25', 250.25]]) {
      await commitBpm(page, typed);
      assert.equal(await bpm(page), want, `commit "${typed}"`);
      assert.equal(await page.inputValue('#t-bpm'), String(want));
      assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('tolvane')))).bpm, want);
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('tap button and space bar: where they tap and where they do not', async () => {
  const app = await openApp({
    storage: JSON.stringify({ bpm: 150 }),
    initScript: () => {
      window.__events = [];
      window.umami = { track: (payload) => window.__events.push(payload({}).name ?? 'pageview') };
    },
  });
  const { page } = app;
  const taps = () => page.evaluate(() => window.__events.filter((e) => e === 'tap-tempo').length);
  try {
    await pauseClock(page);
    // The button keeps the focus; the space bar then taps once, not twice.
    await page.click('#t-tap');
    assert.equal(await bpm(page), 150, 'a single tap changes nothing');
    await page.clock.runFor(500);
    await page.keyboard.press('Space');
    assert.equal(await bpm(page), 120);
    await page.clock.runFor(500);
    await page.keyboard.press('Space');
    assert.equal(await bpm(page), 120);
    assert.equal(await taps(), 1, 'one event per series');
    // Holding the key down is one tap, not a burst of auto-repeats.
    await page.clock.runFor(500);
    await page.evaluate(() => {
      for (let i = 0; i < 5; i++) {
        document.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ', repeat: true, bubbles: true }));
      }
    });
    assert.equal(await bpm(page), 120, 'auto-repeat is not a tap');

    // In a focused field the space bar is not a tap.
    await page.clock.runFor(3000);
    await commitBpm(page, '150');
    await page.focus('#t-bpm');
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Space');
      await page.clock.runFor(500);
    }
    assert.equal(await bpm(page), 150);

    // On the Space tool it taps; on any other tool it does not, and keeps its default.
    await page.click('.tool[data-tab="space"]');
    await page.keyboard.press('Space');
    await page.clock.runFor(300);
    await page.keyboard.press('Space');
    assert.equal(await bpm(page), 200);
    assert.equal(await taps(), 2);

    await page.click('.tool[data-tab="harmony"]');
    await page.evaluate(() => {
      window.__prevented = [];
      window.addEventListener('keydown', (e) => window.__prevented.push(e.defaultPrevented));
    });
    await page.clock.runFor(3000);
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Space');
      await page.clock.runFor(500);
    }
    assert.equal(await bpm(page), 200);
    assert.deepEqual(await page.evaluate(() => window.__prevented), [false, false, false]);
    assert.equal(await taps(), 2);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the tempo survives a reload', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await commitBpm(page, '128.5');
    await page.reload();
    assert.equal(await bpm(page), 128.5);
    assert.equal(await page.inputValue('#t-bpm'), '128.5');
    assert.equal(await page.textContent('#t-m1'), '466.93 ms');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
