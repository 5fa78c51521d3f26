// The Harmony tool's key wheel in chromium with a real audio context: tiles,
// key details, wheel colours and clicks, copies, the concert pitch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipboardText } from './harness.mjs';
import {
  LACQUER, NBSP, PORCELAIN, chords, clickKey, details, open, pattern, pauseClock, roots, wheel, wheelPoint,
} from './harmony-page.mjs';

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
    // Copy feedback lasts 700 ms: a paused clock keeps it in view however slow the machine.
    await pauseClock(page);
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
  const app = await open({ a4: 432 });
  try {
    await clickKey(app.page, 0);
    assert.deepEqual(await roots(app.page), ['128.43 maj']);
    await app.page.click('#f-chords .chip >> nth=5');
    assert.deepEqual(await roots(app.page), ['216 min'], 'vi: A3 at 432 Hz');

    // Each record is stored, then the page reloads.
    for (const [fMin, name] of [[1, 'F♯ minor'], ['yes', 'F♯ minor'], [0, 'A major'], [null, 'A major']]) {
      await app.page.evaluate((text) => localStorage.setItem('tolvane', text), JSON.stringify({ tab: 'harmony', fIdx: 3, fMin }));
      await app.page.reload();
      const v = await details(app.page);
      assert.equal(v.name, name, `fMin ${JSON.stringify(fMin)}`);
      assert.equal(pattern((await wheel(app.page))[name.endsWith('minor') ? 'inner' : 'outer']).indexOf('X'), 3);
      assert.equal(await app.page.locator('#f-preset option').count(), 5);
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
