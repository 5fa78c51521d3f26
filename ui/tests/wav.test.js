import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readWavFrames, wavLayout, wavMixer } from '../detect/wav.js';
import { monoMix } from '../detect/model.js';

const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 0xfffe;

/** A WAV file: its "fmt " chunk, an odd-sized chunk of `junk` bytes (padded), then the data. */
function wav({ tag, bits, channels, rate, data, junk = 0, extensibleTag = 0, claimedData = data.length, blockBytes }) {
  const fmtBytes = tag === EXTENSIBLE ? 40 : 16;
  const parts = [];
  const header = (id, size) => {
    const b = Buffer.alloc(8);
    b.write(id, 0, 'latin1');
    b.writeUInt32LE(size, 4);
    return b;
  };
  const fmt = Buffer.alloc(fmtBytes);
  fmt.writeUInt16LE(tag, 0);
  fmt.writeUInt16LE(channels, 2);
  fmt.writeUInt32LE(rate, 4);
  const block = blockBytes ?? channels * (bits / 8);
  fmt.writeUInt32LE(rate * block, 8);
  fmt.writeUInt16LE(block, 12);
  fmt.writeUInt16LE(bits, 14);
  if (tag === EXTENSIBLE) {
    fmt.writeUInt16LE(22, 16);
    fmt.writeUInt16LE(bits, 18);
    fmt.writeUInt32LE((1 << channels) - 1, 20);
    // The sub-format's GUID: the format tag, then the fixed tail every WAV GUID shares.
    fmt.writeUInt16LE(extensibleTag, 24);
    Buffer.from('000000001000800000aa00389b71', 'hex').copy(fmt, 26);
  }
  parts.push(header('fmt ', fmtBytes), fmt);
  if (junk) parts.push(header('JUNK', junk), Buffer.alloc(junk + (junk % 2), 7));
  parts.push(header('data', claimedData), data);
  const body = Buffer.concat(parts);
  const riff = header('RIFF', body.length + 4);
  return Buffer.concat([riff, Buffer.from('WAVE', 'latin1'), body]);
}

const arrayBufferOf = (b) => b.buffer.slice(b.byteOffset, b.byteOffset + b.length);

/** Deterministic bytes that are valid samples of any integer format. */
function noiseBytes(n, seed) {
  const b = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = x >>> 16;
  }
  return b;
}

function floatBytes(frames, bits) {
  const values = Array.from({ length: frames }, (_, i) => Math.sin(i * 0.37) * 0.8 + (i % 7) * 1e-9);
  const b = Buffer.alloc(frames * (bits / 8));
  values.forEach((v, i) => (bits === 32 ? b.writeFloatLE(v, i * 4) : b.writeDoubleLE(v, i * 8)));
  return b;
}

/** Our reading, in two uneven pieces, channel by channel. */
function readAll(file) {
  const bytes = arrayBufferOf(file);
  const layout = wavLayout(bytes);
  const channels = Array.from({ length: layout.channels }, () => new Float32Array(layout.frames));
  const middle = Math.floor(layout.frames / 3);
  readWavFrames(bytes, layout, channels, 0, middle);
  readWavFrames(bytes, layout, channels, middle, layout.frames);
  return { layout, channels };
}

const hasFfmpeg = () => spawnSync('ffmpeg', ['-version']).status === 0;

const FORMATS = [
  // tag, bits, channels, rate, junk bytes before the data (odd: unaligned data)
  { tag: PCM, bits: 8, channels: 1, rate: 8000, junk: 0 },
  { tag: PCM, bits: 16, channels: 2, rate: 44100, junk: 0 },
  { tag: PCM, bits: 16, channels: 2, rate: 48000, junk: 5 },
  { tag: PCM, bits: 24, channels: 2, rate: 48000, junk: 0 },
  { tag: PCM, bits: 32, channels: 1, rate: 22050, junk: 3 },
  { tag: FLOAT, bits: 32, channels: 2, rate: 44100, junk: 0 },
  { tag: FLOAT, bits: 32, channels: 1, rate: 44100, junk: 1 },
  { tag: FLOAT, bits: 64, channels: 1, rate: 96000, junk: 0 },
  { tag: EXTENSIBLE, extensibleTag: PCM, bits: 16, channels: 3, rate: 32000, junk: 0 },
];

test('PCM and float WAVs read as the platform\'s decoder reads them, sample for sample',
  { skip: !hasFfmpeg() && 'ffmpeg is not installed' }, () => {
    const dir = mkdtempSync(join(tmpdir(), 'tolvane-wav-'));
    try {
      for (const [n, format] of FORMATS.entries()) {
        const frames = 1001;
        const dataBytes = frames * format.channels * (format.bits / 8);
        const float = format.tag === FLOAT;
        const data = float ? floatBytes(frames * format.channels, format.bits) : noiseBytes(dataBytes, n + 1);
        const file = wav({ ...format, data });
        const path = join(dir, `f${n}.wav`);
        writeFileSync(path, file);
        const decoded = execFileSync('ffmpeg', ['-loglevel', 'error', '-i', path, '-f', 'f32le', '-']);
        const expected = new Float32Array(arrayBufferOf(decoded));
        const { layout, channels } = readAll(file);
        const what = JSON.stringify(format);
        assert.equal(layout.sampleRate, format.rate, what);
        assert.equal(layout.channels, format.channels, what);
        assert.equal(layout.frames, frames, what);
        assert.equal(expected.length, frames * format.channels, what);
        for (let i = 0; i < frames; i++) {
          for (let c = 0; c < format.channels; c++) {
            assert.equal(channels[c][i], expected[i * format.channels + c], `${what} frame ${i} channel ${c}`);
          }
        }
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

test('the mono mix read straight from the bytes, range by range, is the mix of the channels', () => {
  for (const channels of [1, 2, 3]) {
    const file = wav({ tag: PCM, bits: 16, channels, rate: 44100, data: noiseBytes(1003 * channels * 2, channels) });
    const bytes = arrayBufferOf(file);
    const layout = wavLayout(bytes);
    const mix = wavMixer(bytes, layout);
    const mono = new Float32Array(layout.frames);
    // Uneven ranges, a longer one after shorter ones: the reused scratch must grow.
    for (const [from, to] of [[0, 7], [7, 9], [9, 500], [500, 1003]]) mix(mono, from, to);
    const expected = monoMix(readAll(file).channels);
    if (channels === 3) {
      // Summed in double like the command-line tool, where monoMix sums in float: equal within a rounding.
      mono.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-6, `3 channels, frame ${i}`));
    } else {
      assert.deepEqual(mono, expected, `${channels} channels`);
    }
  }
});

test('integer samples scale by 2^(bits - 1), 8-bit ones around 128', () => {
  const cases = [
    [8, [0, 64, 128, 192, 255], [-1, -0.5, 0, 0.5, 127 / 128]],
    [16, [-32768, -16384, 0, 16384, 32767], [-1, -0.5, 0, 0.5, 32767 / 32768]],
    [24, [-8388608, -4194304, 0, 1, 8388607], [-1, -0.5, 0, 1 / 8388608, 8388607 / 8388608]],
  ];
  for (const [bits, ints, floats] of cases) {
    const data = Buffer.alloc(ints.length * (bits / 8));
    ints.forEach((v, i) => (bits === 8 ? data.writeUInt8(v, i) : data.writeIntLE(v, i * (bits / 8), bits / 8)));
    const { channels } = readAll(wav({ tag: PCM, bits, channels: 1, rate: 44100, data }));
    assert.deepEqual([...channels[0]], floats.map(Math.fround), `${bits} bits`);
  }
});

test('a data chunk longer than the file ends at the file\'s end, on a whole frame', () => {
  const data = noiseBytes(4 * 100 + 3, 9);
  const layout = wavLayout(arrayBufferOf(wav({ tag: PCM, bits: 16, channels: 2, rate: 44100, data, claimedData: 0xffffffff })));
  assert.equal(layout.frames, 100);
});

test('files this reader does not know are left to the platform\'s decoder', () => {
  const data = noiseBytes(400, 3);
  const plain = { tag: PCM, bits: 16, channels: 2, rate: 44100, data };
  const riff = wav(plain);
  const cases = {
    'compressed (ADPCM)': wav({ ...plain, tag: 2, bits: 4, blockBytes: 1024 }),
    '12-bit': wav({ ...plain, bits: 12, blockBytes: 4 }),
    'a block size that does not match': wav({ ...plain, blockBytes: 6 }),
    'a rate no audio buffer holds': wav({ ...plain, rate: 1000 }),
    'no channels': wav({ ...plain, channels: 0, blockBytes: 0 }),
    'extensible with a compressed format': wav({ ...plain, tag: EXTENSIBLE, extensibleTag: 0x55 }),
    'big-endian RIFX': Buffer.concat([Buffer.from('RIFX', 'latin1'), riff.subarray(4)]),
    'not a WAV': Buffer.from('ID3\u0004 this is an MP3 file, more or less', 'latin1'),
    'cut inside the header': riff.subarray(0, 30),
    'no data chunk': riff.subarray(0, 36),
  };
  for (const [what, file] of Object.entries(cases)) assert.equal(wavLayout(arrayBufferOf(file)), null, what);
  assert.equal(wavLayout(arrayBufferOf(riff)).frames, 100);
});
