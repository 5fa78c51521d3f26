// Prints two figures of the Rhythm tool in chromium: the time of one wheel
// render at n = 16, and how evenly the player's steps come at 400 BPM, 1/16.
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/rhythm.bench.mjs
import { openBenchApp, stats } from './benchpage.mjs';

const ms = (v) => v.toFixed(3) + ' ms';

const app = await openBenchApp({ renderRhythm: 'tools/rhythm/rhythm.js' }, {
  storage: JSON.stringify({ tab: 'rhythm', bpm: 400, eN: 16, eK: 7, eR: 2, eNote: 16 }),
  initScript: () => {
    window.__steps = [];
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...args) {
      window.__steps.push(performance.now());
      return start.apply(this, args);
    };
  },
});
try {
  const { page } = app;
  for (const withLayout of [false, true]) {
    const times = await page.evaluate((layout) => {
      const out = [];
      window.S.ePlaying = true;
      for (let i = 0; i < 3000; i++) {
        window.S.eStep = i % 16;
        const t = performance.now();
        window.__bench.renderRhythm();
        // Style and layout forced here are what the next frame would pay.
        if (layout) document.getElementById('r-svg').getBoundingClientRect();
        out.push(performance.now() - t);
      }
      window.S.ePlaying = false;
      window.S.eStep = null;
      return out;
    }, withLayout);
    const r = stats(times);
    console.log(`renderRhythm at n = 16 (${r.n} calls${withLayout ? ', with style and layout' : ''}): ` +
      `median ${ms(r.median)}, p90 ${ms(r.p90)}, max ${ms(r.max)}`);
  }

  await page.click('#r-play');
  await page.waitForTimeout(10000);
  await page.click('#r-play');
  const steps = await page.evaluate(() => window.__steps);
  const gaps = steps.slice(1).map((t, i) => t - steps[i]);
  const ideal = 60000 / 400 / 4;
  const dev = gaps.map((g) => Math.abs(g - ideal));
  const g = stats(gaps);
  const d = stats(dev);
  const drift = steps[steps.length - 1] - steps[0] - ideal * gaps.length;
  console.log(`player at 400 BPM, 1/16 over 10 s: ${steps.length} steps, period mean ${ms(g.mean)} ` +
    `(ideal ${ideal} ms; the timer runs at ${Math.trunc(ideal)} ms), min ${ms(Math.min(...gaps))}, max ${ms(g.max)}`);
  console.log(`  |period - ${ideal} ms|: mean ${ms(d.mean)}, median ${ms(d.median)}, p90 ${ms(d.p90)}, max ${ms(d.max)}; ` +
    `cumulative drift ${ms(drift)}`);
  if (app.errors.length) console.log('page errors:', app.errors.map(String));
} finally {
  await app.close();
}
