// Random saved records of every type, loaded by the real page: start-up never throws, every
// tool in the page draws, and no figure reads NaN, undefined or Infinity.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { openApp } from './harness.mjs';

// Records that broke the page once, tried first on every run.
const KNOWN = ['{"tab":["tempo"]}', '{"tab":{"toString":"x"},"tetCompare":"pyth"}', '{"bpm":5e-324}',
  '{"bpm":1e308,"a4":1e-310,"tetRef":5e-324}', 'null', '[]'];
// Each run reloads the page (slow on a loaded machine); the known records count as runs.
const RUNS = KNOWN.length + Number(process.env.TOLVANE_PROPERTY_RUNS ?? 20);

const KEYS = ['tab', 'bpm', 'a4', 'eN', 'eK', 'eR', 'eNote', 'cBars', 'cPre', 'hPC', 'hOct', 'hOn',
  'fIdx', 'fMin', 'prog', 'tetN', 'tetRef', 'tetCompare', 'statsOff'];

function savedTexts(toolKeys) {
  const member = fc.oneof(
    fc.jsonValue(),
    fc.double(),
    fc.constantFrom(5e-324, 1e-310, 1e-7, 0.2, 1000, 40000, 1e21, 1e308, -0),
    fc.integer({ min: -100, max: 3000 }),
    fc.constantFrom(...toolKeys, '12tet', 'just', 'toString', ''),
    fc.array(fc.oneof(fc.integer({ min: -2, max: 20 }), fc.double(), fc.string()), { maxLength: 20 }),
    fc.constantFrom(...toolKeys).map((key) => [key]),
    fc.dictionary(fc.constantFrom('toString', 'valueOf', 'length'), fc.jsonValue()),
  );
  return fc.oneof(
    { weight: 8, arbitrary: fc.dictionary(fc.constantFrom(...KEYS), member).map((r) => JSON.stringify(r)) },
    { weight: 1, arbitrary: fc.oneof(fc.string(), fc.jsonValue().map((v) => JSON.stringify(v))) },
  );
}

// Runs in the page: opens every tool in turn and reads what it shows.
function inspectTools() {
  const shown = [];
  const problems = [];
  const textOf = (root) => {
    const parts = [];
    for (const el of [root, ...root.querySelectorAll('*')]) {
      for (const node of el.childNodes) if (node.nodeType === Node.TEXT_NODE) parts.push(node.data);
      for (const attr of el.attributes) if (attr.name !== 'style') parts.push(attr.value);
      if ('value' in el && typeof el.value === 'string') parts.push(el.value);
    }
    return parts.join('\n');
  };
  const sidebar = document.querySelector('.sidebar') ?? document.body;
  // As started: one tool open, the one its sidebar entry marks.
  const open = [...document.querySelectorAll('section.active')].map((section) => section.id);
  const marked = [...document.querySelectorAll('.tool.active[data-tab]')].map((entry) => 'tab-' + entry.dataset.tab);
  if (open.length !== 1 || marked.length !== 1 || open[0] !== marked[0]) {
    problems.push(`at start-up: sections ${open} open, entries ${marked} marked`);
  }
  for (const entry of document.querySelectorAll('.tool[data-tab]')) {
    const key = entry.dataset.tab;
    entry.click();
    const section = document.getElementById('tab-' + key);
    const box = section?.getBoundingClientRect();
    shown.push(key);
    if (!section?.classList.contains('active') || !box || box.width === 0 || box.height === 0) {
      problems.push(`${key}: its section is not shown`);
      continue;
    }
    if (section.textContent.trim() === '') problems.push(`${key}: its section is empty`);
    const bad = /NaN|undefined|Infinity/.exec(textOf(section));
    if (bad) problems.push(`${key}: shows "${bad[0]}"`);
  }
  const bad = /NaN|undefined|Infinity/.exec(textOf(sidebar));
  if (bad) problems.push(`sidebar shows "${bad[0]}"`);
  return { shown, problems };
}

test('any saved record: start-up never throws, every tool draws plain figures', async () => {
  const app = await openApp();
  try {
    const { page, errors } = app;
    const toolKeys = await page.evaluate(() => [...document.querySelectorAll('.tool[data-tab]')].map((e) => e.dataset.tab));
    assert.ok(toolKeys.length >= 2, `tools in the page: ${toolKeys}`);
    await fc.assert(fc.asyncProperty(savedTexts(toolKeys), async (text) => {
      await page.evaluate((t) => localStorage.setItem('tolvane', t), text);
      errors.length = 0;
      await page.reload();
      const { shown, problems } = await page.evaluate(inspectTools);
      assert.deepEqual(errors.map(String), [], 'page errors');
      assert.deepEqual(problems, []);
      assert.deepEqual(shown, toolKeys);
    }), { numRuns: RUNS, examples: KNOWN.map((text) => [text]) });
  } finally {
    await app.close();
  }
});
