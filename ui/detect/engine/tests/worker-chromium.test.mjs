// The bpm-worker block in a real browser: as a Worker made from a blob, with the sample
// storage transferred, and inline on the page's thread. TOLVANE_ENGINE_WASM names the module.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { buildWorkerBlock } from '../block.mjs';
import { openEnginePage } from './chromium.mjs';
import { drumLoop, inlineEngine } from './fixtures.mjs';

let blockText;
let browser;
before(async () => {
  assert.ok(process.env.TOLVANE_ENGINE_WASM, 'TOLVANE_ENGINE_WASM must name engine.wasm');
  blockText = await buildWorkerBlock(process.env.TOLVANE_ENGINE_WASM);
  browser = await openEnginePage(blockText);
});
after(async () => {
  await browser?.close();
});

const LOOP = { bpm: 126, durationS: 15.2, sampleRate: 48000 };

test('as a worker: ping, then a transferred request answered like the engine in node', async () => {
  const seen = await browser.page.evaluate(async (loop) => {
    const { drumLoop } = await import('/fixtures.mjs');
    const { worker, ask } = await window.startWorker();
    const ping = await ask({ ping: true });
    const samples = drumLoop(loop);
    const reply = await ask({ samples, sampleRate: loop.sampleRate, duration: loop.durationS }, [samples.buffer]);
    const detached = samples.buffer.byteLength === 0;
    const short = await ask({ samples: new Float32Array(1000), sampleRate: 44100, duration: 0.02 });
    worker.terminate();
    return { ping, reply, detached, short };
  }, LOOP);
  assert.deepEqual(seen.ping, { ok: true, ping: true });
  assert.equal(seen.detached, true, 'the sample storage was transferred, not copied');
  const [inNode] = inlineEngine(blockText).send({
    samples: drumLoop(LOOP), sampleRate: LOOP.sampleRate, duration: LOOP.durationS,
  });
  assert.equal(inNode.ok, true, inNode.error);
  assert.deepEqual(seen.reply, inNode);
  assert.deepEqual(seen.short, { ok: false, error: 'File is too short to detect a tempo' });
});

test('inline on the page: the reply arrives before onmessage returns', async () => {
  const seen = await browser.page.evaluate(async (loop) => {
    const { drumLoop } = await import('/fixtures.mjs');
    const text = await (await fetch('/block.js')).text();
    const shim = {};
    new Function('self', text)(shim);
    const replies = [];
    shim.postMessage = (reply) => replies.push(reply);
    shim.onmessage({ data: { ping: true } });
    shim.onmessage({ data: { samples: drumLoop(loop), sampleRate: loop.sampleRate, duration: loop.durationS } });
    return replies;
  }, LOOP);
  assert.equal(seen.length, 2);
  assert.deepEqual(seen[0], { ok: true, ping: true });
  assert.equal(seen[1].ok, true, seen[1].error);
  assert.ok(Math.abs(seen[1].result.bpm - LOOP.bpm) < 0.05, `read ${seen[1].result.bpm}`);
});
