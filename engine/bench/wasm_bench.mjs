// Times the WebAssembly engine through the bpm-worker block: inline in node and in a real
// Worker in chromium, on 30 s and 300 s drum tracks at 44.1 kHz; the engine start, the first
// analysis on a freshly compiled module and warm analyses; medians. Then checks that the
// native engine (tolvane-bpm --json) gives the same records.
//
// node wasm_bench.mjs --wasm build/.../engine.wasm --cli build/cli/tolvane-bpm [--runs 5]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { isDeepStrictEqual, parseArgs } from 'node:util';

import { buildWorkerBlock } from '../../ui/detect/engine/block.mjs';
import { openEnginePage } from '../../ui/detect/engine/tests/chromium.mjs';
import { drumLoop, inlineEngine, wavFile } from '../../ui/detect/engine/tests/fixtures.mjs';

const { values: options } = parseArgs({
  options: { wasm: { type: 'string' }, cli: { type: 'string' }, runs: { type: 'string', default: '5' } },
});
if (!options.wasm || !options.cli) {
  console.error('usage: node wasm_bench.mjs --wasm ENGINE.wasm --cli TOLVANE-BPM [--runs N]');
  process.exit(2);
}
const RUNS = Number(options.runs);
const DURATIONS_S = [30, 300];
const TRACK = { bpm: 123, sampleRate: 44100 };
// Warm calls discarded before the warm timings start, so the optimising tier has taken over.
const WARM_UP_CALLS = 2;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function leb128(value) {
  const bytes = [];
  do {
    let byte = value & 0x7f;
    value >>>= 7;
    if (value) byte |= 0x80;
    bytes.push(byte);
  } while (value);
  return bytes;
}

// The engine may share compiled code between modules with the same bytes; a custom section
// with a unique name (ignored when running) makes every "fresh" module a real first compile.
const baseWasm = readFileSync(options.wasm);
const baseText = await buildWorkerBlock(options.wasm);
const baseBase64 = baseWasm.toString('base64');
if (baseText.split(baseBase64).length !== 2) throw new Error('the module is not inlined once in the block');
function uniqueBlock(tag) {
  const name = Buffer.from(`tolvane-bench-${tag}-${process.pid}`);
  const section = Buffer.from([0, ...leb128(leb128(name.length).length + name.length), ...leb128(name.length)]);
  return baseText.replace(baseBase64, Buffer.concat([baseWasm, section, name]).toString('base64'));
}

function benchNode(durationS) {
  const request = { samples: drumLoop({ ...TRACK, durationS }), sampleRate: TRACK.sampleRate, duration: durationS };
  const start = [];
  const first = [];
  let result;
  for (let run = 0; run < RUNS; run++) {
    const t0 = performance.now();
    const engine = inlineEngine(uniqueBlock(`node-${durationS}-${run}`));
    const t1 = performance.now();
    [result] = engine.send(request);
    first.push(performance.now() - t1);
    start.push(t1 - t0);
  }
  const engine = inlineEngine(uniqueBlock(`node-warm-${durationS}`));
  for (let i = 0; i < WARM_UP_CALLS; i++) engine.send(request);
  const warm = [];
  for (let run = 0; run < RUNS; run++) {
    const t0 = performance.now();
    engine.send(request);
    warm.push(performance.now() - t0);
  }
  return { start, first, warm, reply: result };
}

async function benchChromium(page, durationS) {
  const texts = Array.from({ length: RUNS + 1 }, (_, run) => uniqueBlock(`chromium-${durationS}-${run}`));
  return page.evaluate(
    async ({ texts, track, durationS, warmUpCalls }) => {
      const { drumLoop } = await import('/fixtures.mjs');
      const signal = drumLoop({ ...track, durationS });
      // Every request carries its own copy, whose storage is transferred as the app does.
      const analyse = async (ask) => {
        const samples = signal.slice();
        const t0 = performance.now();
        const reply = await ask({ samples, sampleRate: track.sampleRate, duration: durationS }, [samples.buffer]);
        return { reply, ms: performance.now() - t0 };
      };
      const start = [];
      const first = [];
      let reply;
      for (const text of texts.slice(1)) {
        const t0 = performance.now();
        const { worker, ask } = await window.startWorker(text);
        await ask({ ping: true });
        start.push(performance.now() - t0);
        const call = await analyse(ask);
        first.push(call.ms);
        reply = call.reply;
        worker.terminate();
      }
      const { worker, ask } = await window.startWorker(texts[0]);
      await ask({ ping: true });
      for (let i = 0; i < warmUpCalls; i++) await analyse(ask);
      const warm = [];
      for (let run = 0; run < texts.length - 1; run++) warm.push((await analyse(ask)).ms);
      worker.terminate();
      return { start, first, warm, reply };
    },
    { texts, track: TRACK, durationS, warmUpCalls: WARM_UP_CALLS },
  );
}

function nativeResult(dir, durationS) {
  const file = path.join(dir, `track-${durationS}.wav`);
  writeFileSync(file, wavFile([drumLoop({ ...TRACK, durationS })], TRACK.sampleRate));
  const run = spawnSync(options.cli, ['--json', file], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`tolvane-bpm failed: ${run.stderr}`);
  const { bpm, beatOffset, downbeat, confidence, snapped, alternatives } = JSON.parse(run.stdout);
  return { bpm, beatOffset, downbeat, confidence, snapped, alternatives };
}

const ms = (values) => `${median(values).toFixed(1).padStart(8)} ms`;
const rows = [];
const replies = {};
for (const durationS of DURATIONS_S) {
  const node = benchNode(durationS);
  replies[`node ${durationS}`] = node.reply;
  rows.push([`node, inline         ${String(durationS).padStart(3)} s`, node]);
}
const browser = await openEnginePage(baseText);
try {
  for (const durationS of DURATIONS_S) {
    const chromium = await benchChromium(browser.page, durationS);
    replies[`chromium ${durationS}`] = chromium.reply;
    rows.push([`chromium, worker     ${String(durationS).padStart(3)} s`, chromium]);
  }
} finally {
  await browser.close();
}

console.log(`\nWebAssembly engine (${baseWasm.length} bytes), ${TRACK.bpm} BPM drum track at ${TRACK.sampleRate} Hz, median of ${RUNS} runs`);
console.log(`${''.padEnd(28)}  engine start   first call    warm call`);
for (const [label, timing] of rows) {
  console.log(`${label.padEnd(28)}  ${ms(timing.start)}  ${ms(timing.first)}  ${ms(timing.warm)}`);
}

const dir = mkdtempSync(path.join(tmpdir(), 'tolvane-bench-'));
let allSame = true;
try {
  for (const durationS of DURATIONS_S) {
    const native = nativeResult(dir, durationS);
    for (const where of ['node', 'chromium']) {
      const reply = replies[`${where} ${durationS}`];
      const same = reply.ok && isDeepStrictEqual(reply.result, native);
      allSame &&= same;
      console.log(`native vs WebAssembly (${where}), ${durationS} s: ${same ? 'identical' : 'DIFFERENT'} (${native.bpm} BPM)`);
      if (!same) console.log(`  native ${JSON.stringify(native)}\n  wasm   ${JSON.stringify(reply)}`);
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
process.exitCode = allSame ? 0 : 1;
