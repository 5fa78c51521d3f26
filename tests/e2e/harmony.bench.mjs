#!/usr/bin/env node
// Prints figures of the Harmony tool in chromium: the median time of one
// renderHarmony (a player step, a key change) and of one render-all pass, and
// how closely the progression player's chords keep their period at 120 and
// 300 BPM over 16 chords. Figures only; nothing here passes or fails.
//
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/harmony.bench.mjs [samples]
import { openBenchApp, stats } from './benchpage.mjs';

const SAMPLES = Number(process.argv[2] ?? 101);
const BATCH = 50;
const CHORDS = 16;

// Every oscillator start, on the page clock; a triad starts three.
function recordStarts() {
  window.__starts = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...args) {
    window.__starts.push(performance.now());
    return start.apply(this, args);
  };
}

const app = await openBenchApp(
  { renderAll: 'shell/frame.js', renderHarmony: 'tools/harmony/harmony.js' },
  { storage: JSON.stringify({ tab: 'harmony', prog: [0, 4, 5, 3, 0, 5, 3, 4, 1, 4, 0, 0, 3, 4, 5, 6] }), initScript: recordStarts },
);
try {
  const { page } = app;
  const result = await page.evaluate(({ samples, batch }) => {
    const S = window.S;
    // The page clock ticks in 0.1 ms steps, so time batches and divide.
    const time = (step, fn, withLayout) => {
      const perRun = [];
      let i = 0;
      for (let s = -5; s < samples; s++) { // five warm-up samples
        const t0 = performance.now();
        for (let b = 0; b < batch; b++) {
          step(i++);
          fn();
          if (withLayout) void document.body.offsetHeight;
        }
        if (s >= 0) perRun.push((performance.now() - t0) / batch);
      }
      perRun.sort((a, b) => a - b);
      return perRun[perRun.length >> 1];
    };
    const { renderAll, renderHarmony } = window.__bench;
    // A player step moves the highlight; a key change redraws the wheel and relabels every chip.
    const playerStep = (i) => { S.pStep = i % S.prog.length; };
    const keyChange = (i) => { S.fIdx = i % 12; S.fMin = i % 24 >= 12; };
    const out = {};
    for (const layout of [false, true]) {
      const tag = layout ? ' + layout' : '';
      out['renderHarmony, player step' + tag] = time(playerStep, renderHarmony, layout);
      out['renderHarmony, key change' + tag] = time(keyChange, renderHarmony, layout);
      out['renderAll' + tag] = time(keyChange, renderAll, layout);
    }
    S.pStep = null;
    S.fIdx = 0;
    S.fMin = false;
    renderAll();
    return out;
  }, { samples: SAMPLES, batch: BATCH });
  for (const [name, ms] of Object.entries(result)) {
    console.log(`${name}: median ${ms.toFixed(3)} ms per pass (${SAMPLES} samples of ${BATCH})`);
  }

  const tools = await page.evaluate(() => [...document.querySelectorAll('section.tab')]
    .filter((s) => s.children.length > 1).map((s) => s.id.slice(4)));
  console.log(`  (tools with a body in this document: ${tools.join(', ')})`);

  for (const bpm of [120, 128, 300]) {
    const periodMs = 120000 / bpm;
    await page.evaluate((b) => {
      window.S.bpm = b;
      window.__starts.length = 0;
    }, bpm);
    await page.click('#f-play');
    await page.waitForTimeout(periodMs * CHORDS + periodMs / 2);
    await page.click('#f-play');
    const starts = await page.evaluate(() => window.__starts);
    const onsets = starts.filter((_, i) => i % 3 === 0).slice(0, CHORDS + 1);
    const gaps = onsets.slice(1).map((t, i) => Math.abs(t - onsets[i] - periodMs));
    const late = onsets.map((t, n) => t - onsets[0] - n * periodMs);
    const g = stats(gaps);
    const l = stats(late);
    console.log(`progression player at ${bpm} BPM (period ${periodMs} ms), ${gaps.length} chords: ` +
      `|gap - period| mean ${g.mean.toFixed(2)} ms, max ${g.max.toFixed(2)} ms; ` +
      `onset after its grid time mean ${l.mean.toFixed(2)} ms, max ${l.max.toFixed(2)} ms; ` +
      `chord ${CHORDS} at ${(onsets[CHORDS] - onsets[0]).toFixed(1)} ms (grid ${periodMs * CHORDS} ms)`);
  }
  if (app.errors.length) console.log('page errors:', app.errors.map(String));
} finally {
  await app.close();
}
