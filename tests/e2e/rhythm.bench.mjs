// Prints two figures of the Rhythm tool in chromium: the time of one wheel
// render at n = 16, and how evenly the player's steps come at 400 BPM, 1/16.
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/rhythm.bench.mjs
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { openApp } from './harness.mjs';

const UI = fileURLToPath(new URL('../../ui/', import.meta.url));

// The document's own start-up, plus a handle on the render function from the
// same module instance.
const bundle = await build({
  stdin: {
    contents: "import './main.js'; import { renderRhythm } from './tools/rhythm/rhythm.js'; window.__renderRhythm = renderRhythm;",
    resolveDir: UI, loader: 'js',
  },
  bundle: true, format: 'esm', target: 'es2022', minify: true, write: false,
});
const script = bundle.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1');
const transform = (html) => {
  const open = '<script type="module">';
  const start = html.lastIndexOf(open);
  const end = html.indexOf('</script>', start);
  return html.slice(0, start + open.length) + script + html.slice(end);
};

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), p90: q(0.9), max: s[s.length - 1], mean: s.reduce((a, b) => a + b, 0) / s.length };
};
const ms = (v) => v.toFixed(3) + ' ms';

const app = await openApp({
  storage: JSON.stringify({ tab: 'rhythm', bpm: 400, eN: 16, eK: 7, eR: 2, eNote: 16 }),
  transform,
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
        window.__renderRhythm();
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
