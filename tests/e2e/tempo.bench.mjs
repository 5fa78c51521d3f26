#!/usr/bin/env node
// Prints the median time of one render-all pass and of one Tempo render in
// chromium. Figures only; nothing here passes or fails.
//
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/tempo.bench.mjs [samples]
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { openApp } from './harness.mjs';

const UI = fileURLToPath(new URL('../../ui/', import.meta.url));
const SAMPLES = Number(process.argv[2] ?? 101);
const BATCH = 50;

// The document's own script, plus a handle on the two render functions.
const entry = `import ${JSON.stringify(UI + 'main.js')};
import { renderAll } from ${JSON.stringify(UI + 'shell/frame.js')};
import { renderTempo } from ${JSON.stringify(UI + 'tools/tempo/tempo.js')};
window.__bench = { renderAll, renderTempo };`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: UI, loader: 'js' }, bundle: true, format: 'esm',
  target: 'es2022', minify: true, write: false, legalComments: 'none',
});
const script = bundle.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1');

const app = await openApp({
  transform: (html) => html.replace(/(<script type="module">)[\s\S]*?(<\/script>\s*<\/body>)/,
    (m, open, close) => open + script + close),
});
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
