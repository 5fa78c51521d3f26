// Builds the text of the bpm-worker block: the glue bundled into one script with the engine
// module inlined as base64. The text runs as a Worker made from a Blob and, unchanged, as the
// body of `new Function('self', text)`.
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

import * as esbuild from 'esbuild';

const GLUE = fileURLToPath(new URL('./worker.js', import.meta.url));
const ENGINE_MODULE = 'tolvane:engine-wasm';

/** The complete text of the bpm-worker block for the engine module at `wasmPath`. */
export async function buildWorkerBlock(wasmPath) {
  const wasm = await readFile(wasmPath);
  const inlineEngine = {
    name: 'inline-engine',
    setup(build) {
      build.onResolve({ filter: /^tolvane:engine-wasm$/ }, () => ({
        path: ENGINE_MODULE,
        namespace: 'inline-engine',
      }));
      build.onLoad({ filter: /.*/, namespace: 'inline-engine' }, () => ({
        contents: `export default ${JSON.stringify(wasm.toString('base64'))};`,
        loader: 'js',
      }));
    },
  };
  const bundle = await esbuild.build({
    entryPoints: [GLUE],
    bundle: true,
    // An IIFE has neither imports nor exports and refers to `self` as a free name, so it is
    // both a classic worker script and a function body.
    format: 'iife',
    target: 'es2020',
    minify: true,
    legalComments: 'none',
    write: false,
    plugins: [inlineEngine],
  });
  return bundle.outputFiles[0].text;
}
