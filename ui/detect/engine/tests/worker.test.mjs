// The bpm-worker block's message protocol, run inline in node on the built engine module.
// TOLVANE_ENGINE_WASM names the module (the build passes it).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { PEAK_COLUMNS, peakEnvelope } from '../../model.js';
import { readWavFrames, wavLayout, wavMixer } from '../../wav.js';
import { buildWorkerBlock } from '../block.mjs';
import { answerIn, decodeBeside, drumLoop, inlineEngine, silence, wavFile } from './fixtures.mjs';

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

describe('bpm-worker block as two workers, one decoding a file for the other', () => {
  let mp3;
  let dir;
  before(() => {
    dir = mkdtempSync(path.join(tmpdir(), 'tolvane-block-'));
    const left = drumLoop({ bpm: 118, durationS: 14 });
    const right = drumLoop({ bpm: 118, durationS: 14, seed: 2 });
    writeFileSync(path.join(dir, 'loop.wav'), wavFile([left, right], 44100));
    const encoded = spawnSync('ffmpeg', ['-v', 'error', '-y', '-i', path.join(dir, 'loop.wav'), '-b:a', '160k',
      path.join(dir, 'loop.mp3')], { encoding: 'utf8' });
    assert.equal(encoded.status, 0, encoded.stderr);
    mp3 = () => new Uint8Array(readFileSync(path.join(dir, 'loop.mp3'))).buffer;
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  test('answers as one worker does, bit for bit, and sends the preview when asked', async () => {
    const alone = inlineEngine(blockText).send({ mp3: mp3() });
    const single = alone.find((r) => !r.progress);
    assert.equal(single.ok, true, single.error);

    const { answer, decoded, decoder } = await decodeBeside(blockText, { mp3: mp3() });
    const decoderReply = decoded.find((r) => !r.progress);
    assert.equal(decoderReply.ok, true, decoderReply.error);
    assert.deepEqual(decoderReply.peaks, single.peaks);
    assert.deepEqual(decoded.filter((r) => r.progress).map((r) => Object.keys(r.progress)), [['audio'], ['decoded']]);
    assert.deepEqual(answer, { ok: true, result: single.result });

    // The preview's channels, the same pieces as the single worker sent after its answer.
    const preview = decoder.send({ preview: true }).map((r) => r.progress);
    const alonePreview = alone.slice(alone.indexOf(single) + 1).map((r) => r.progress);
    assert.deepEqual(preview.at(-1), { previewEnd: true, ok: true });
    assert.deepEqual(preview, alonePreview);
  });

  test('a WAV is mixed, analysed and sent for the preview as the page reads it; one it does not know is refused', async () => {
    const channels = [1, 2].map((seed) => drumLoop({ bpm: 133, durationS: 9.4, sampleRate: 48000, seed }));
    // 16-bit: the scaling of integers counts too.
    const file = new Uint8Array(wavFile(channels, 48000, 16)).buffer;
    const layout = wavLayout(file);
    const mono = new Float32Array(layout.frames);
    wavMixer(file, layout)(mono, 0, layout.frames);
    const [onPage] = inlineEngine(blockText).send({ samples: mono, sampleRate: 48000, duration: layout.frames / 48000 });

    const { answer, decoded, decoder } = await decodeBeside(blockText, { wav: file.slice(0) });
    assert.deepEqual(answer, onPage);
    assert.ok(Math.abs(answer.result.bpm - 133) < 0.05, `read as ${answer.result.bpm}`);
    assert.deepEqual(decoded[0], { progress: { audio: { length: layout.frames, sampleRate: 48000, channels: 2, duration: layout.frames / 48000 } } });
    assert.deepEqual(decoded.at(-1).peaks, peakEnvelope(mono, PEAK_COLUMNS));
    const pieces = decoder.send({ preview: true }).map((r) => r.progress);
    assert.deepEqual(pieces.at(-1), { previewEnd: true, ok: true });
    const expected = [new Float32Array(layout.frames), new Float32Array(layout.frames)];
    readWavFrames(file, layout, expected, 0, layout.frames);
    const got = [new Float32Array(layout.frames), new Float32Array(layout.frames)];
    for (const { from, channels: piece } of pieces.slice(0, -1)) piece.forEach((c, i) => got[i].set(c, from));
    assert.deepEqual(got, expected);

    // Compressed samples (format 2): the platform's decoder gets the bytes back.
    const adpcm = new Uint8Array(file.slice(0));
    adpcm[20] = 2;
    const refused = await decodeBeside(blockText, { wav: adpcm.buffer });
    assert.deepEqual(refused.answer, { ok: false, error: 'Not a WAV file this reader knows', aborted: true });
    const [reply] = refused.decoded;
    assert.equal(reply.refused, true);
    assert.deepEqual(new Uint8Array(reply.undecoded), adpcm);
  });

  test('a stream called off or cut short is answered once and leaves the engine clean', async () => {
    const loop = loopRequest(120, 16);
    const expected = inlineEngine(blockText).send(loop)[0];
    const begin = { count: loop.samples.length, sampleRate: 44100, duration: 16 };
    const half = loop.samples.subarray(0, loop.samples.length / 2);
    const cases = [
      // The decoder refused the file after the engine had begun: the page then sends the
      // platform decoder's samples to the same worker.
      ['called off', [{ begin }, { piece: half }, { abort: 'No MP3 audio found in this file' }],
        { ok: false, error: 'No MP3 audio found in this file', aborted: true }],
      ['more samples than announced', [{ begin }, { piece: loop.samples }, { piece: half }],
        { ok: false, error: 'The analysis failed (samples lost on the way)' }],
      ['fewer samples than announced', [{ begin }, { piece: half }, { end: true }],
        { ok: false, error: 'The analysis failed (samples lost on the way)' }],
      ['pieces before the start', [{ piece: half }, { begin }], { ok: false, error: 'The analysis failed (samples lost on the way)' }],
    ];
    for (const [name, messages, reply] of cases) {
      const engine = inlineEngine(blockText);
      const { port1, port2 } = new MessageChannel();
      const replies = engine.send({ stream: port1 });
      for (const message of messages) port2.postMessage(message);
      assert.deepEqual(await answerIn(replies), reply, name);
      await new Promise((resolve) => setTimeout(resolve, 50));
      assert.equal(replies.length, 1, `${name}: one answer`);
      port2.close();
      assert.deepEqual(engine.send(loop), [expected], `${name}: the next analysis`);
    }
  });

  test('pieces of a stream the page has given up on never reach the next analysis', async () => {
    const loop = loopRequest(120, 16);
    const expected = inlineEngine(blockText).send(loop)[0];
    const begin = { count: loop.samples.length, sampleRate: 44100, duration: 16 };
    // The old file's music, at another tempo: any of it in the new analysis would show.
    const oldSamples = loopRequest(100, 16).samples;
    const engine = inlineEngine(blockText);
    const old = new MessageChannel();
    engine.send({ stream: old.port1 });
    old.port2.postMessage({ begin });
    old.port2.postMessage({ piece: oldSamples.subarray(0, 100000) });
    await new Promise((resolve) => setTimeout(resolve, 20));
    const next = new MessageChannel();
    const replies = engine.send({ stream: next.port1 });
    // The old stream goes on, interleaved with the new one.
    next.port2.postMessage({ begin });
    old.port2.postMessage({ piece: oldSamples.subarray(100000) });
    old.port2.postMessage({ end: true });
    for (let at = 0; at < loop.samples.length; at += 50000) {
      next.port2.postMessage({ piece: loop.samples.slice(at, at + 50000) });
    }
    next.port2.postMessage({ end: true });
    assert.deepEqual(await answerIn(replies), expected);
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(replies.length, 1, 'the old stream is never answered');
    old.port2.close();
    next.port2.close();
  });
});
