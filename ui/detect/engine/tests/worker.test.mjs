// The bpm-worker block's message protocol, run inline in node on the built engine module.
// TOLVANE_ENGINE_WASM names the module (the build passes it).
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { buildWorkerBlock } from '../block.mjs';
import { drumLoop, inlineEngine, silence } from './fixtures.mjs';

const SHORT_ERROR = 'File is too short to detect a tempo';
const NO_RHYTHM_ERROR = 'No rhythmic content found in this file';

let blockText;
before(async () => {
  assert.ok(process.env.TOLVANE_ENGINE_WASM, 'TOLVANE_ENGINE_WASM must name engine.wasm');
  blockText = await buildWorkerBlock(process.env.TOLVANE_ENGINE_WASM);
});

function loopRequest(bpm, durationS, sampleRate = 44100) {
  return { samples: drumLoop({ bpm, durationS, sampleRate }), sampleRate, duration: durationS };
}

describe('bpm-worker block inline', () => {
  test('answers a ping without analysing', () => {
    assert.deepEqual(inlineEngine(blockText).send({ ping: true }), [{ ok: true, ping: true }]);
  });

  test('answers a request with a complete result record before onmessage returns', () => {
    const [reply] = inlineEngine(blockText).send(loopRequest(120, 16));
    assert.equal(reply.ok, true, reply.error);
    const { result } = reply;
    assert.deepEqual(Object.keys(result).sort(), [
      'alternatives', 'beatOffset', 'bpm', 'confidence', 'downbeat', 'snapped',
    ]);
    // Exactly 8 bars of 4/4 at 120 BPM: the loop snaps to the exact tempo.
    assert.equal(result.bpm, 120);
    assert.deepEqual(result.snapped, { beats: 32, bars: 8 });
    assert.ok(Number.isInteger(result.downbeat) && result.downbeat >= 0 && result.downbeat <= 3);
    assert.ok(result.confidence >= 0 && result.confidence <= 1);
    assert.ok(result.beatOffset >= 0 && result.beatOffset < 0.5 + 0.05, `offset ${result.beatOffset}`);
    assert.ok(Array.isArray(result.alternatives) && result.alternatives.length <= 3);
  });

  test('reads NaN and infinite samples as silence, in any piece of the stream', () => {
    const request = loopRequest(128, 20.3, 48000);
    // One bad value in the first piece, one in a middle piece, one in the last.
    for (const at of [10, 300000, request.samples.length - 1]) request.samples[at] = NaN;
    request.samples[500000] = Infinity;
    request.samples[700000] = -Infinity;
    const [reply] = inlineEngine(blockText).send(request);
    assert.equal(reply.ok, true, reply.error);
    assert.ok(Math.abs(reply.result.bpm - 128) < 0.05, `read as ${reply.result.bpm}`);
  });

  test('finds the tempo of loops that are not a whole number of bars', () => {
    for (const bpm of [90, 128, 174]) {
      const [reply] = inlineEngine(blockText).send(loopRequest(bpm, 20.3, 48000));
      assert.equal(reply.ok, true, reply.error);
      assert.ok(Math.abs(reply.result.bpm - bpm) < 0.05, `${bpm} BPM read as ${reply.result.bpm}`);
      assert.equal(reply.result.snapped, null);
    }
  });

  test('answers failures with the engine text or a readable message', () => {
    const cases = [
      ['1 s of audio', loopRequest(120, 1.0), SHORT_ERROR],
      ['silence', { samples: silence({ durationS: 5 }), sampleRate: 44100, duration: 5 }, NO_RHYTHM_ERROR],
      ['no samples', { sampleRate: 44100, duration: 5 }, 'The request has no audio samples'],
      ['no message at all', undefined, 'The request has no audio samples'],
      ['no sample rate', { samples: drumLoop({ bpm: 120, durationS: 4 }), duration: 4 }, 'The audio has no valid sample rate'],
    ];
    const engine = inlineEngine(blockText);
    for (const [name, request, error] of cases) {
      assert.deepEqual(engine.send(request), [{ ok: false, error }], name);
    }
  });

  test('sends exactly one reply per message, in order, and keeps working after failures', () => {
    const engine = inlineEngine(blockText);
    const messages = [{ ping: true }, loopRequest(120, 1.0), loopRequest(120, 16), {}, { ping: true }, loopRequest(120, 16)];
    const replies = messages.map((message) => engine.send(message));
    assert.deepEqual(replies.map((r) => r.length), [1, 1, 1, 1, 1, 1]);
    assert.deepEqual(replies.map(([r]) => r.ok), [true, false, true, false, true, true]);
    assert.equal(replies[4][0].ping, true);
    // Nothing is kept from one request to the next: the same request gives the same answer.
    assert.deepEqual(replies[5][0], replies[2][0]);
  });

  test('a request that exhausts the module memory fails, and the next request gets a fresh engine', () => {
    const engine = inlineEngine(blockText);
    const expected = engine.send(loopRequest(120, 16))[0];
    // 1 kHz (the lowest rate accepted) up to the working rate of 22050 Hz multiplies the
    // length by 22.05: 30 M samples become 2.6 GB, more than the module's 2 GiB.
    const huge = { samples: new Float32Array(30_000_000), sampleRate: 1000, duration: 30000 };
    const [failure] = engine.send(huge);
    assert.equal(failure.ok, false);
    assert.equal(failure.error, 'Not enough memory to analyse this file');
    assert.deepEqual(engine.send(loopRequest(120, 16)), [expected]);
  });

  test('accepts plain arrays of samples as well as typed arrays', () => {
    const request = loopRequest(120, 16);
    const [typed] = inlineEngine(blockText).send(request);
    const [plain] = inlineEngine(blockText).send({ ...request, samples: Array.from(request.samples) });
    assert.deepEqual(plain, typed);
  });

  test('analyses without loop snapping when the duration is missing or not positive', () => {
    const request = loopRequest(120, 16);
    for (const duration of [undefined, 0, -3, Number.NaN]) {
      const [reply] = inlineEngine(blockText).send({ ...request, duration });
      assert.equal(reply.ok, true, reply.error);
      assert.equal(reply.result.snapped, null, `duration ${duration}`);
    }
  });
});
