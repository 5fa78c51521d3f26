// The frame around the tools: copy with feedback, right-click copy, tabs,
// Reset buttons, the summary, slider fills and blur on outside click.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, clipboardText, pauseClock } from './harness.mjs';

// A stand-in tracker that records event names (the page view has none).
function recordEvents() {
  window.__events = [];
  window.umami = { track: (payload) => window.__events.push(payload({}).name ?? 'pageview') };
}

const text = (page, sel) => page.locator(sel).textContent();
const bpm = (page) => page.evaluate(() => window.S.bpm);
const saved = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tolvane')));

async function commitBpm(page, value) {
  await page.fill('#t-bpm', value);
  await page.press('#t-bpm', 'Enter');
}

test('left-click copy: the value goes to the clipboard and "Copied" shows for 700 ms', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await pauseClock(page);
    await page.click('#t-m1');
    assert.equal(await clipboardText(page), '500.00');
    assert.equal(await text(page, '#t-m1'), 'Copied');
    assert.ok(await page.locator('#t-m1.copied').count());
    await page.clock.runFor(699);
    assert.equal(await text(page, '#t-m1'), 'Copied');
    await page.clock.runFor(1);
    assert.equal(await text(page, '#t-m1'), '500.00 ms');
    assert.equal(await page.locator('#t-m1.copied').count(), 0);

    // Two clicks 300 ms apart: the second keeps the first saved text.
    await page.click('#t-m2');
    await page.clock.runFor(300);
    await page.click('#t-m2');
    assert.equal(await text(page, '#t-m2'), 'Copied');
    for (const step of [400, 300, 100]) {
      await page.clock.runFor(step);
      assert.equal(await text(page, '#t-m2'), '375.00 ms', `after ${step} ms more`);
    }
    assert.equal(await clipboardText(page), '375.00');
    assert.equal(await page.locator('#t-m2').getAttribute('data-prev'), null);

    // A table cell is its own feedback element; its copy text is the bare number.
    const cell = page.locator('#t-table tr', { hasText: '1/128' }).locator('td').nth(1);
    await cell.click();
    assert.equal(await clipboardText(page), '15.63');
    assert.equal(await cell.textContent(), 'Copied');
    await page.clock.runFor(700);
    assert.equal(await cell.textContent(), '15.63 ms');

    // A tile shows its new value after the feedback when the value changed meanwhile.
    await page.click('#t-m1');
    await commitBpm(page, '150');
    assert.equal(await text(page, '#t-m1'), 'Copied');
    await page.clock.runFor(700);
    assert.equal(await text(page, '#t-m1'), '400.00 ms');
    await page.click('#t-m1');
    assert.equal(await clipboardText(page), '400.00');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('right-click copies only where data-ccv is, and suppresses the menu only there', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await pauseClock(page);
    await page.evaluate(() => {
      window.__menus = [];
      // Runs after the document-level handler, so it sees whether the menu was suppressed.
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
      const chip = document.createElement('div');
      chip.id = 'chip';
      chip.dataset.ccv = 'F# maj';
      chip.dataset.mark = '✓';
      chip.innerHTML = '<span class="name" data-ccv-mark>F♯</span><span class="b">major</span>';
      document.querySelector('#tab-tempo .panel').append(chip);
    });
    await page.evaluate(() => navigator.clipboard.writeText('before'));
    await page.click('#chip .b', { button: 'right' });
    assert.equal(await clipboardText(page), 'F# maj');
    assert.equal(await text(page, '#chip .name'), '✓');
    assert.equal(await text(page, '#chip .b'), 'major');
    await page.clock.runFor(700);
    assert.equal(await text(page, '#chip .name'), 'F♯');
    // No render rebuilds this element, so only the saved text can bring it back.
    await page.click('#chip', { button: 'right' });
    await page.clock.runFor(300);
    await page.click('#chip', { button: 'right' });
    await page.clock.runFor(700);
    assert.equal(await text(page, '#chip .name'), 'F♯');
    await page.clock.runFor(300);
    assert.equal(await text(page, '#chip .name'), 'F♯');

    // Elsewhere, even on a left-click copy value, the menu is left alone and nothing is copied.
    await page.click('#t-m1', { button: 'right' });
    await page.click('h1', { button: 'right' });
    assert.deepEqual(await page.evaluate(() => window.__menus), [true, true, true, false, false]);
    assert.equal(await clipboardText(page), 'F# maj');
    assert.equal(await text(page, '#t-m1'), '500.00 ms');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('tab switching: event, save, players stopped, classes, render-all, also on the active entry', async () => {
  const app = await openApp({ initScript: recordEvents });
  const { page } = app;
  try {
    const active = () => page.evaluate(() =>
      [...document.querySelectorAll('.tool.active, section.tab.active')].map((el) => el.dataset.tab ?? el.id));
    assert.deepEqual(await active(), ['tempo', 'tab-tempo']);

    for (const key of ['rhythm', 'rhythm', 'harmony', 'tempo']) {
      // A stale summary shows whether the render-all pass ran.
      await page.evaluate(() => { document.getElementById('summary').textContent = 'stale'; });
      await page.click(`.tool[data-tab="${key}"]`);
      assert.deepEqual(await active(), [key, `tab-${key}`]);
      assert.equal((await saved(page)).tab, key);
      assert.equal(await page.evaluate(() => window.__events.at(-1)), `tool-${key}`);
      assert.equal(await text(page, '#summary'), 'A4 = 440 Hz\n120 BPM = 500 ms');
      assert.ok(await page.locator(`#tab-${key}`).isVisible());
      assert.equal(await page.locator('section.tab:visible').count(), 1);
    }
    assert.deepEqual(await page.evaluate(() => window.__events.filter((e) => e.startsWith('tool-'))),
      ['tool-rhythm', 'tool-rhythm', 'tool-harmony', 'tool-tempo']);

    // A running player stops when the user switches tools.
    await page.click('.tool[data-tab="rhythm"]');
    await page.click('#r-play');
    assert.equal(await page.evaluate(() => window.S.ePlaying), true);
    await page.click('.tool[data-tab="tempo"]');
    assert.equal(await page.evaluate(() => window.S.ePlaying), false);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('Reset buttons: labels, and the Tempo reset restores 120 and forgets the taps', async () => {
  const app = await openApp({ storage: JSON.stringify({ bpm: 150, a4: 432 }) });
  const { page } = app;
  try {
    const buttons = await page.evaluate(() => [...document.querySelectorAll('[data-reset]')].map((b) =>
      [b.dataset.reset, b.textContent, b.getAttribute('aria-label'), b.closest('section').id]));
    assert.deepEqual(buttons, [
      ['tempo', 'Tempo'], ['rhythm', 'Rhythm'], ['space', 'Space'], ['pitch', 'Pitch'],
      ['temperament', 'Temperament'], ['overtones', 'Overtones'], ['harmony', 'Harmony'],
    ].map(([key, title]) => [key, '↺ Reset', `Reset ${title} to defaults`, `tab-${key}`]));

    await pauseClock(page);
    await page.click('#t-tap');
    await page.click('#tab-tempo [data-reset]');
    assert.equal(await bpm(page), 120);
    assert.equal(await page.inputValue('#t-bpm'), '120');
    assert.equal((await saved(page)).bpm, 120);
    assert.equal((await saved(page)).a4, 432, 'the Tempo reset leaves the concert pitch');
    assert.equal(await text(page, '#summary'), 'A4 = 432 Hz\n120 BPM = 500 ms');
    // Had the first tap survived the reset, this one would set 200 BPM.
    await page.clock.runFor(300);
    await page.click('#t-tap');
    assert.equal(await bpm(page), 120);
    await page.clock.runFor(600);
    await page.click('#t-tap');
    assert.equal(await bpm(page), 100);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('summary, slider fills and blur on outside click', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    const fill = () => page.locator('#t-slider').evaluate((el) => el.style.getPropertyValue('--fill'));
    assert.equal(await text(page, '#summary'), 'A4 = 440 Hz\n120 BPM = 500 ms');
    await commitBpm(page, '128.5');
    assert.equal(await text(page, '#summary'), 'A4 = 440 Hz\n128.5 BPM = 466.9 ms');

    for (const [value, want] of [['20', '0.000%'], ['400', '100.000%'], ['210', '50.000%']]) {
      await commitBpm(page, value);
      assert.equal(await fill(), want, `field ${value}`);
    }
    await page.locator('#t-slider').fill('400');
    assert.equal(await fill(), '100.000%');
    assert.equal(await bpm(page), 400);
    assert.equal(await page.inputValue('#t-bpm'), '400');
    await page.locator('#t-slider').fill('20');
    assert.equal(await fill(), '0.000%');
    // Every slider on the page is painted, shown or not.
    const unpainted = await page.evaluate(() => [...document.querySelectorAll('input[type="range"]')]
      .filter((el) => !/^\d+\.\d{3}%$/.test(el.style.getPropertyValue('--fill'))).map((el) => el.id));
    assert.deepEqual(unpainted, []);

    // Clicking outside a field commits what was typed.
    await page.fill('#t-bpm', '1000');
    assert.equal(await bpm(page), 20, 'out of range while typing');
    await page.click('.formula');
    assert.equal(await page.evaluate(() => document.activeElement.id), '');
    assert.equal(await bpm(page), 400);
    assert.equal(await page.inputValue('#t-bpm'), '400');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
