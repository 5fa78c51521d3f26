#!/usr/bin/env node
// Prints the median time of one Space render, one Pitch render and one
// render-all pass with every tool present, in chromium. Figures only.
//
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/space-pitch.bench.mjs [samples]
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { openApp } from './harness.mjs';

const UI = fileURLToPath(new URL('../../ui/', import.meta.url));
const SAMPLES = Number(process.argv[2] ?? 101);
const BATCH = 50;

// The document's own script, plus a handle on the render functions of the same module instances.
const entry = `import './main.js';
import { renderAll } from './shell/frame.js';
import { allTools } from './shell/registry.js';
import { renderSpace } from './tools/space/space.js';
import { renderPitch } from './tools/pitch/pitch.js';
window.__bench = { renderAll, renderSpace, renderPitch, allTools };`;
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
