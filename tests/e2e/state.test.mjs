// The saved record, the load step and its repairs, in a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';

const DEFAULT_TEXT = '{"tab":"tempo","bpm":120,"a4":440,"eN":8,"eK":3,"eR":0,"eNote":16,"cBars":1,"cPre":64,' +
  '"hPC":9,"hOct":1,"hOn":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"fIdx":0,"fMin":false,"prog":[],' +
  '"tetN":12,"tetRef":440,"tetCompare":"12tet","statsOff":false}';

const saved = (page) => page.evaluate(() => localStorage.getItem('tolvane'));
const state = (page) => page.evaluate(() => ({ ...window.S, hOn: [...window.S.hOn].sort((a, b) => a - b) }));

test('a first run saves exactly the default record, and saving twice writes the same text', async () => {
  const app = await openApp();
  try {
    assert.equal(await saved(app.page), null);
    await app.page.click('.tool[data-tab="tempo"]');
    assert.equal(await saved(app.page), DEFAULT_TEXT);
    await app.page.click('.tool[data-tab="tempo"]');
    assert.equal(await saved(app.page), DEFAULT_TEXT);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the load step restores, filters and corrects saved members', async (t) => {
  const cases = [
    { name: 'hOn filter', stored: { hOn: [3, 3, 0, 17, 2.5, 5] }, expect: { hOn: [3, 5] } },
    { name: 'all harmonics off is kept', stored: { hOn: [] }, expect: { hOn: [] } },
    { name: 'non-array hOn keeps the full set', stored: { hOn: 'x' }, expect: { hOn: [...Array(16)].map((_, i) => i + 1) } },
    { name: 'unknown tab opens tempo', stored: { tab: 'mixer' }, expect: { tab: 'tempo' } },
    { name: 'known tab is restored', stored: { tab: 'harmony' }, expect: { tab: 'harmony' } },
    { name: 'bad tetCompare', stored: { tetCompare: 'pyth' }, expect: { tetCompare: '12tet' } },
    { name: 'just is kept', stored: { tetCompare: 'just' }, expect: { tetCompare: 'just' } },
    { name: 'bpm 1000 stays unchecked', stored: { bpm: 1000, a4: 432.5 }, expect: { bpm: 1000, a4: 432.5 } },
    {
      name: 'unrenderable values are repaired field by field',
      stored: { fIdx: 99, tetN: 0, hPC: 15, hOct: -1, prog: [9, 'a', 2], eN: 40, eK: 30, eNote: 5, bpm: 'x', fMin: true },
      expect: { fIdx: 0, tetN: 12, hPC: 9, hOct: 1, prog: [2], eN: 8, eK: 3, eNote: 16, bpm: 120, fMin: true },
    },
    { name: 'tetN "x" and null bpm', stored: { tetN: 'x', bpm: null }, expect: { tetN: 12, bpm: 120 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const app = await openApp({ storage: JSON.stringify(c.stored) });
      try {
        const s = await state(app.page);
        for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(s[key], value, key);
        assert.equal(await app.page.locator(`section#tab-${s.tab}.active`).count(), 1);
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });
  }
});

test('text that is not JSON leaves the defaults, and the next save overwrites it', async () => {
  for (const stored of ['{not json', 'null']) {
    const app = await openApp({ storage: stored });
    try {
      const s = await state(app.page);
      assert.equal(s.tab, 'tempo');
      assert.equal(s.bpm, 120);
      assert.equal(await saved(app.page), stored);
      await app.page.click('.tool[data-tab="tempo"]');
      assert.equal(await saved(app.page), DEFAULT_TEXT);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

test('a saved tool survives a reload', async () => {
  const app = await openApp();
  try {
    await app.page.click('.tool[data-tab="pitch"]');
    await app.page.reload();
    assert.equal(await app.page.getAttribute('.tool.active', 'data-tab'), 'pitch');
    assert.equal(await app.page.locator('#tab-pitch.active').count(), 1);
  } finally {
    await app.close();
  }
});

test('storage that throws is ignored', async () => {
  const app = await openApp({
    initScript: () => {
      Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } });
    },
  });
  try {
    await app.page.click('.tool[data-tab="rhythm"]');
    assert.equal(await app.page.getAttribute('.tool.active', 'data-tab'), 'rhythm');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
