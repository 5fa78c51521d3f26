// Opens the document for a benchmark: its own start-up, bundled afresh with
// handles on chosen exports as window.__bench, so the figures come from the
// same module instances the page runs.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { openApp } from './harness.mjs';

const UI = fileURLToPath(new URL('../../ui/', import.meta.url));

/**
 * handles: {name: path under ui/}, e.g. {renderAll: 'shell/frame.js'};
 * options go to openApp (storage, initScript, ...).
 */
export async function openBenchApp(handles, options = {}) {
  const imports = Object.entries(handles)
    .map(([name, path]) => `import { ${name} } from ${JSON.stringify(UI + path)};`).join('\n');
  const entry = `import ${JSON.stringify(UI + 'main.js')};\n${imports}\n` +
    `window.__bench = { ${Object.keys(handles).join(', ')} };`;
  const bundle = await build({
    stdin: { contents: entry, resolveDir: UI, loader: 'js' }, bundle: true, format: 'esm',
    target: 'es2022', minify: true, write: false, legalComments: 'none',
  });
  const script = bundle.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1');
  const transform = (html) => {
    const open = '<script type="module">';
    const start = html.lastIndexOf(open);
    const end = html.indexOf('</script>', start);
    return html.slice(0, start + open.length) + script + html.slice(end);
  };
  return openApp({ ...options, transform });
}

/** Order statistics of a list of numbers. */
export function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), p90: q(0.9), max: s[s.length - 1], mean: s.reduce((a, b) => a + b, 0) / s.length };
}
