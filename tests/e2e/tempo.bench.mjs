#!/usr/bin/env node
// Prints the median time of one render-all pass and of one Tempo render in
// chromium. Figures only; nothing here passes or fails.
//
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/tempo.bench.mjs [samples]
import { openBenchApp } from './benchpage.mjs';

const SAMPLES = Number(process.argv[2] ?? 101);
const BATCH = 50;

const app = await openBenchApp({ renderAll: 'shell/frame.js', renderTempo: 'tools/tempo/tempo.js' });
try {
  const result = await app.page.evaluate(({ samples, batch }) => {
    // The page clock ticks in 0.1 ms steps, so time batches and divide.
    const time = (fn, withLayout) => {
      const perRun = [];
      let bpm = 60.5;
      for (let s = -5; s < samples; s++) { // five warm-up samples
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) {
          window.S.bpm = bpm = bpm > 390 ? 60.5 : bpm + 1; // a fresh table every run
          fn();
          if (withLayout) void document.body.offsetHeight;
        }
        if (s >= 0) perRun.push((performance.now() - t0) / batch);
      }
      perRun.sort((a, b) => a - b);
      return perRun[perRun.length >> 1];
    };
    const { renderAll, renderTempo } = window.__bench;
    return {
      'renderAll': time(renderAll, false), 'renderTempo': time(renderTempo, false),
      'renderAll + layout': time(renderAll, true), 'renderTempo + layout': time(renderTempo, true),
    };
  }, { samples: SAMPLES, batch: BATCH });
  if (app.errors.length) throw app.errors[0];
  for (const [name, ms] of Object.entries(result)) {
    console.log(`${name}: median ${ms.toFixed(3)} ms per pass (${SAMPLES} samples of ${BATCH})`);
  }
} finally {
  await app.close();
}
