#!/usr/bin/env node
// Prints the median time of each tool's render function and of one render-all
// pass with every tool present, in chromium; and of the render that a player
// step of the Temperament and Overtones tools makes. Figures only.
//
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/tools.bench.mjs [samples]
import { openBenchApp } from './benchpage.mjs';

const SAMPLES = Number(process.argv[2] ?? 101);
const BATCH = 20;

const app = await openBenchApp({ renderAll: 'shell/frame.js', tool: 'shell/registry.js', TOOL_KEYS: 'shell/toolmeta.js' });
try {
  const result = await app.page.evaluate(({ samples, batch }) => {
    const { renderAll, tool, TOOL_KEYS } = window.__bench;
    const S = window.S;
    let flip = false;
    // Every run changes the tempo and the concert pitch, which every tool
    // but Rhythm's and Harmony's shows, so no render can keep its last output.
    const change = () => {
      flip = !flip;
      S.bpm = flip ? 121.5 : 120;
      S.a4 = flip ? 441 : 440;
    };
    // The page clock ticks in 0.1 ms steps, so time batches and divide.
    const time = (fn, before = change) => {
      const perRun = [];
      for (let s = -5; s < samples; s++) { // five warm-up samples
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) {
          before();
          fn();
          void document.body.offsetHeight; // style and layout, as the next frame pays them
        }
        if (s >= 0) perRun.push((performance.now() - t0) / batch);
      }
      perRun.sort((a, b) => a - b);
      return perRun[perRun.length >> 1];
    };
    const out = {};
    for (const key of TOOL_KEYS) {
      const render = tool(key)?.render;
      if (!render) continue;
      // Layout is only paid for a shown section.
      document.querySelector(`.tool[data-tab="${key}"]`).click();
      out[`render ${key}`] = time(render);
    }
    document.querySelector('.tool[data-tab="temperament"]').click();
    S.tetN = 53;
    out['render temperament at N = 53'] = time(tool('temperament').render);
    S.tetPlaying = true;
    out['render temperament, a player step at N = 53'] = time(tool('temperament').render, () => {
      S.tetStep = ((S.tetStep ?? 0) + 1) % 54;
    });
    S.tetPlaying = false;
    S.tetStep = null;
    S.tetN = 12;
    document.querySelector('.tool[data-tab="overtones"]').click();
    S.hSweeping = true;
    out['render overtones, a sweep step'] = time(tool('overtones').render, () => {
      S.hStep = ((S.hStep ?? 0) % 16) + 1;
    });
    S.hSweeping = false;
    S.hStep = null;
    out.renderAll = time(renderAll);
    return out;
  }, { samples: SAMPLES, batch: BATCH });
  if (app.errors.length) throw app.errors[0];
  for (const [name, ms] of Object.entries(result)) {
    console.log(`${name}: median ${ms.toFixed(3)} ms with style and layout (${SAMPLES} samples of ${BATCH})`);
  }
} finally {
  await app.close();
}
