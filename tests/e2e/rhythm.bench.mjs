// Prints figures of the Rhythm tool in chromium: the time of one wheel render at
// n = 16, and how the player keeps time with real timers over a minute at
// 400 BPM and at 128 BPM, 1/16: steps played, how evenly they come, and the
// drift of the last step from its due time (first step + n × period).
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/rhythm.bench.mjs
import { openBenchApp, stats } from './benchpage.mjs';

const ms = (v) => v.toFixed(3) + ' ms';
const PLAY_SECONDS = 60;

// Every step of the pattern sounds one tone, so the tones' start times are the steps.
async function playerFigures(page, bpm, seconds) {
  // The tempo as the Tempo tool would leave it; the player reads it when it starts.
  await page.evaluate((b) => { window.S.bpm = b; window.__steps = []; }, bpm);
  await page.click('#r-play');
  await page.waitForTimeout(seconds * 1000);
  await page.click('#r-play');
  const steps = await page.evaluate(() => window.__steps);
  const period = 60000 / bpm / 4;
  const gaps = steps.slice(1).map((t, i) => t - steps[i]);
  const g = stats(gaps);
  const d = stats(gaps.map((gap) => Math.abs(gap - period)));
  const drift = steps[steps.length - 1] - steps[0] - period * gaps.length;
  const elapsed = steps[steps.length - 1] - steps[0];
  console.log(`player at ${bpm} BPM, 1/16 (${period} ms) for ${seconds} s: ${steps.length} steps ` +
    `(${Math.floor(elapsed / period) + 1} due in the ${ms(elapsed)} from first to last), period mean ${ms(g.mean)}, ` +
    `min ${ms(Math.min(...gaps))}, max ${ms(g.max)}`);
  console.log(`  |period - ${period} ms|: mean ${ms(d.mean)}, median ${ms(d.median)}, p90 ${ms(d.p90)}, ` +
    `max ${ms(d.max)}; drift of the last step ${ms(drift)}`);
}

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

  for (const bpm of [400, 128]) await playerFigures(page, bpm, PLAY_SECONDS);
  if (app.errors.length) console.log('page errors:', app.errors.map(String));
} finally {
  await app.close();
}
