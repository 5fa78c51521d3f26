#!/usr/bin/env node
// Prints how evenly the scale player (300 ms) and the harmonic sweep (220 ms)
// step in chromium with real timers, from the start time of every tone they
// play over full runs. Figures only.
//
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/players.bench.mjs
import { openApp } from './harness.mjs';
import { stats as summary } from './benchpage.mjs';

const ms = (v) => v.toFixed(2) + ' ms';

async function measure(page, { tab, button, periodMs, runs, toneCount }) {
  await page.click(`.tool[data-tab="${tab}"]`);
  const gaps = [];
  const offsets = [];
  for (let r = 0; r < runs; r++) {
    await page.evaluate(() => { window.__starts = []; });
    await page.click(button);
    await page.waitForFunction((n) => window.__starts.length >= n, toneCount, { timeout: 60000, polling: 50 });
    const starts = await page.evaluate(() => window.__starts);
    for (let i = 1; i < starts.length; i++) {
      gaps.push(starts[i] - starts[i - 1]);
      // Where tone i sounds against its due time, start + i × period.
      offsets.push(starts[i] - starts[0] - i * periodMs);
    }
    await page.waitForTimeout(periodMs * 2); // the run has ended by itself
  }
  const dev = summary(gaps.map((g) => Math.abs(g - periodMs)));
  const late = summary(offsets.map(Math.abs));
  console.log(`${tab}: ${runs} full runs of ${toneCount} tones, ${gaps.length} steps of ${periodMs} ms: ` +
    `|step - ${periodMs} ms| mean ${ms(dev.mean)}, median ${ms(dev.median)}, max ${ms(dev.max)}; ` +
    `|tone - its due time| mean ${ms(late.mean)}, max ${ms(late.max)}`);
}

const app = await openApp({
  storage: JSON.stringify({ tab: 'temperament', tetN: 12 }),
  initScript: () => {
    window.__starts = [];
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...args) {
      window.__starts.push(performance.now());
      return start.apply(this, args);
    };
  },
});
try {
  const { page } = app;
  await measure(page, { tab: 'temperament', button: '#et-play', periodMs: 300, runs: 5, toneCount: 13 });
  await measure(page, { tab: 'overtones', button: '#h-sweep', periodMs: 220, runs: 5, toneCount: 16 });
  if (app.errors.length) console.log('page errors:', app.errors.map(String));
} finally {
  await app.close();
}
