#!/usr/bin/env node
// Prints the median time of one Space render, one Pitch render and one
// render-all pass with every tool present, in chromium. Figures only.
//
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/space-pitch.bench.mjs [samples]
import { openBenchApp } from './benchpage.mjs';

const SAMPLES = Number(process.argv[2] ?? 101);
const BATCH = 50;

// The document's own start-up, with handles on the render functions of the same module instances.
const app = await openBenchApp({
  renderAll: 'shell/frame.js', allTools: 'shell/registry.js',
  renderSpace: 'tools/space/space.js', renderPitch: 'tools/pitch/pitch.js',
});
try {
  const result = await app.page.evaluate(({ samples, batch }) => {
    // The page clock ticks in 0.1 ms steps, so time batches and divide. Each
    // run moves the tempo and the concert pitch, so every table is new.
    const time = (fn, withLayout) => {
      const perRun = [];
      let step = 0;
      for (let s = -5; s < samples; s++) { // five warm-up samples
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) {
          step = (step + 1) % 80;
          window.S.bpm = 60.5 + step * 4;
          window.S.a4 = 400.5 + step;
          fn();
          if (withLayout) void document.body.offsetHeight;
        }
        if (s >= 0) perRun.push((performance.now() - t0) / batch);
      }
      perRun.sort((a, b) => a - b);
      return perRun[perRun.length >> 1];
    };
    const { renderAll, renderSpace, renderPitch } = window.__bench;
    const out = {};
    for (const tab of ['space', 'pitch']) {
      // Layout is paid only for the shown section; show each tool for its own figures.
      document.querySelector(`.tool[data-tab="${tab}"]`).click();
      const render = tab === 'space' ? renderSpace : renderPitch;
      out[`render ${tab}`] = time(render, false);
      out[`render ${tab} + layout`] = time(render, true);
      out[`renderAll (${tab} shown) + layout`] = time(renderAll, true);
    }
    out.renderAll = time(renderAll, false);
    return out;
  }, { samples: SAMPLES, batch: BATCH });
  if (app.errors.length) throw app.errors[0];
  const tools = await app.page.evaluate(() => window.__bench.allTools().filter((t) => t.render).map((t) => t.key));
  console.log(`tools that render: ${tools.join(', ')}`);
  for (const [name, ms] of Object.entries(result)) {
    console.log(`${name}: median ${ms.toFixed(3)} ms per pass (${SAMPLES} samples of ${BATCH})`);
  }
} finally {
  await app.close();
}
