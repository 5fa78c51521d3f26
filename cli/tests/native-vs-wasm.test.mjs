// The native engine (through tolvane-bpm --json) and the WebAssembly engine (through the
// bpm-worker block) must give the same result record, bit for bit, on the same samples.
// Float WAV files carry the samples to the native side unchanged; stereo files check that
// both sides mix to mono the same way.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { buildWorkerBlock } from '../../ui/detect/engine/block.mjs';
import { decodeBeside, drumLoop, inlineEngine, wavFile } from '../../ui/detect/engine/tests/fixtures.mjs';

let dir;
let engine;
let blockText;
before(async () => {
  assert.ok(process.env.TOLVANE_BPM, 'TOLVANE_BPM must name the tolvane-bpm binary');
  assert.ok(process.env.TOLVANE_ENGINE_WASM, 'TOLVANE_ENGINE_WASM must name engine.wasm');
  dir = mkdtempSync(path.join(tmpdir(), 'tolvane-native-wasm-'));
  blockText = await buildWorkerBlock(process.env.TOLVANE_ENGINE_WASM);
  engine = inlineEngine(blockText);
});
after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** The front end's mix: the sum of the channels divided by their count, stored as float. */
function monoMix(channels) {
  if (channels.length === 1) return Float32Array.from(channels[0]);
  const out = new Float32Array(channels[0].length);
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (const channel of channels) sum += channel[i];
    out[i] = sum / channels.length;
  }
  return out;
}

const FIXTURES = [
  // An exact loop (snapping), a track-like length (rounding), an odd rate with two
  // channels that differ, and a file longer than the 300 s analysis window.
  { name: 'loop', bpm: 120, durationS: 16, sampleRate: 44100, channels: 1 },
  { name: 'track', bpm: 97, durationS: 33.3, sampleRate: 48000, channels: 1 },
  { name: 'stereo', bpm: 143, durationS: 12.7, sampleRate: 32000, channels: 2 },
  { name: 'long', bpm: 110, durationS: 312, sampleRate: 22050, channels: 1 },
];

function nativeRecord(file) {
  const native = spawnSync(process.env.TOLVANE_BPM, ['--json', file], { encoding: 'utf8' });
  assert.equal(native.status, 0, native.stderr);
  const { bpm, beatOffset, downbeat, confidence, snapped, alternatives } = JSON.parse(native.stdout);
  return { bpm, beatOffset, downbeat, confidence, snapped, alternatives };
}

test('native and WebAssembly engines give identical result records', () => {
  for (const fixture of FIXTURES) {
    const channels = [];
    for (let c = 0; c < fixture.channels; c++) {
      channels.push(drumLoop({ ...fixture, seed: c + 1 }));
    }
    const file = path.join(dir, `${fixture.name}.wav`);
    writeFileSync(file, wavFile(channels, fixture.sampleRate));

    const nativeResult = nativeRecord(file);

    const [reply] = engine.send({
      samples: monoMix(channels),
      sampleRate: fixture.sampleRate,
      duration: channels[0].length / fixture.sampleRate,
    });
    assert.equal(reply.ok, true, reply.error);
    assert.deepEqual(reply.result, nativeResult, fixture.name);
    assert.ok(Math.abs(reply.result.bpm - fixture.bpm) < 0.05, `${fixture.name}: ${reply.result.bpm}`);
  }
});

// An MP3 goes through the same decoder on both sides (the worker's module, and tolvane-bpm's
// MPEG path), so the records match bit for bit there too: another decoder's last bits were
// enough to move an hour-long file's answer.
test('an MP3 file gives tolvane-bpm and the worker the same record', () => {
  const wav = path.join(dir, 'mp3-source.wav');
  const mp3 = path.join(dir, 'stereo.mp3');
  const channels = [1, 2].map((seed) => drumLoop({ bpm: 131, durationS: 14.3, sampleRate: 44100, seed }));
  writeFileSync(wav, wavFile(channels, 44100));
  const encoded = spawnSync('ffmpeg', ['-v', 'error', '-y', '-i', wav, '-b:a', '160k', mp3], { encoding: 'utf8' });
  assert.equal(encoded.status, 0, encoded.stderr);

  const bytes = readFileSync(mp3);
  const replies = engine.send({ mp3: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) });
  const answer = replies.find((reply) => 'ok' in reply);
  assert.equal(answer.ok, true, answer.error);
  assert.deepEqual(answer.result, nativeRecord(mp3));
  assert.ok(Math.abs(answer.result.bpm - 131) < 0.05, `${answer.result.bpm}`);
});

// Where a second worker reads a WAV for the engine's, it mixes and scales the samples itself;
// integer files check the scaling, two channels the mix.
test('a WAV read by the decoding worker gives tolvane-bpm\'s record', async () => {
  const channels = [1, 2].map((seed) => drumLoop({ bpm: 126, durationS: 13.1, sampleRate: 44100, seed }));
  for (const bits of [16, 32]) {
    const file = path.join(dir, `stereo${bits}.wav`);
    const bytes = wavFile(channels, 44100, bits);
    writeFileSync(file, bytes);
    const { answer } = await decodeBeside(blockText, { wav: new Uint8Array(bytes).buffer });
    assert.equal(answer.ok, true, answer.error);
    assert.deepEqual(answer.result, nativeRecord(file), `${bits} bit`);
    assert.ok(Math.abs(answer.result.bpm - 126) < 0.05, `${bits} bit: ${answer.result.bpm}`);
  }
});
