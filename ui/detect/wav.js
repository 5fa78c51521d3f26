// Uncompressed WAV files read by the page itself. The platform's decoder takes
// over a second for five minutes of PCM and then holds the page's thread while
// it hands the buffer over; reading PCM is only a scaling of each sample, done
// here in slices between which the page stays free. Everything else (and any
// WAV this reader does not know) still goes to the platform's decoder.

const PCM = 1;
const IEEE_FLOAT = 3;
const EXTENSIBLE = 0xfffe;
/** The smallest "fmt " chunk: tag, channels, rate, byte rate, block size, bits. */
const FMT_MIN_BYTES = 16;
/** Where an extensible "fmt " chunk keeps the real format tag (the GUID's first two bytes). */
const FMT_SUBFORMAT_AT = 24;
/** What an audio buffer holds at most, channels and Hz, on every web view this runs in. */
const MAX_CHANNELS = 32;
const MIN_RATE_HZ = 3000;
const MAX_RATE_HZ = 384000;

const LITTLE_ENDIAN_HOST = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

const id = (view, at) => String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));

/** Bytes at the start of a file that tell whether it is a WAV. */
export const WAVE_HEAD_BYTES = 12;

/** Whether a file's first WAVE_HEAD_BYTES say WAV ("RIFF", a size, "WAVE"); its format may still be one this reader does not know. */
export function isWave(bytes) {
  if (bytes.byteLength < WAVE_HEAD_BYTES) return false;
  const view = new DataView(bytes);
  return id(view, 0) === 'RIFF' && id(view, 8) === 'WAVE';
}

/**
 * Where the samples of a plain PCM (8, 16, 24, 32 bit) or float (32, 64 bit)
 * WAV file lie, or null for anything else. A data chunk that claims more than
 * the file holds ends at the file's end, whole frames only.
 * 44-byte header, 16-bit stereo at 44100 Hz, 4000 data bytes →
 * {sampleRate: 44100, channels: 2, frames: 1000, dataOffset: 44, float: false, bits: 16}.
 * @param {ArrayBuffer} bytes
 */
export function wavLayout(bytes) {
  const view = new DataView(bytes);
  if (view.byteLength < 12 || id(view, 0) !== 'RIFF' || id(view, 8) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= view.byteLength;) {
    const chunk = id(view, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (chunk === 'fmt ') {
      if (size < FMT_MIN_BYTES || body + size > view.byteLength) return null;
      format = fmtChunk(view, body, size);
      if (!format) return null;
    } else if (chunk === 'data') {
      if (!format) return null;
      const dataBytes = Math.min(size, view.byteLength - body);
      return { ...format, frames: Math.floor(dataBytes / format.blockBytes), dataOffset: body };
    }
    // Chunks are padded to an even length.
    at = body + size + (size % 2);
  }
  return null;
}

function fmtChunk(view, body, size) {
  let tag = view.getUint16(body, true);
  const channels = view.getUint16(body + 2, true);
  const sampleRate = view.getUint32(body + 4, true);
  const blockBytes = view.getUint16(body + 12, true);
  const bits = view.getUint16(body + 14, true);
  if (tag === EXTENSIBLE && size >= FMT_SUBFORMAT_AT + 2) tag = view.getUint16(body + FMT_SUBFORMAT_AT, true);
  const known = (tag === PCM && [8, 16, 24, 32].includes(bits)) || (tag === IEEE_FLOAT && (bits === 32 || bits === 64));
  if (!known || channels < 1 || channels > MAX_CHANNELS) return null;
  if (sampleRate < MIN_RATE_HZ || sampleRate > MAX_RATE_HZ || blockBytes !== channels * (bits / 8)) return null;
  return { sampleRate, channels, float: tag === IEEE_FLOAT, bits, blockBytes };
}

/**
 * Frames from … to − 1 of the file into `channels` (one array per channel),
 * frame i at index i − from + at; scaled as the platform's decoder and the
 * command-line tool scale them: integers by 2^(bits − 1), 8-bit samples
 * around 128 (16-bit −16384 → −0.5; 8-bit 192 → 0.5).
 * @param {ArrayBuffer} bytes
 * @param {ReturnType<typeof wavLayout>} layout
 * @param {Float32Array[]} channels
 */
export function readWavFrames(bytes, layout, channels, from, to, at = from) {
  const { channels: count, bits, float, blockBytes, dataOffset } = layout;
  const start = dataOffset + from * blockBytes;
  const samples = (to - from) * count;
  const sampleBytes = bits / 8;
  // Typed views read whole runs at once where the data's alignment allows it.
  const aligned = LITTLE_ENDIAN_HOST && start % sampleBytes === 0 && bits !== 8 && bits !== 24;
  if (aligned) {
    const Type = float ? (bits === 32 ? Float32Array : Float64Array) : (bits === 16 ? Int16Array : Int32Array);
    const run = new Type(bytes, start, samples);
    // A power of two: multiplying by it rounds exactly as dividing would.
    const scale = float ? 1 : 2 ** -(bits - 1);
    for (let c = 0; c < count; c++) {
      const out = channels[c];
      for (let i = at, end = at + to - from, k = c; i < end; i++, k += count) out[i] = run[k] * scale;
    }
    return;
  }
  const read = sampleReader(new DataView(bytes, start, samples * sampleBytes), bits, float);
  for (let i = at, end = at + to - from, k = 0; i < end; i++) {
    for (let c = 0; c < count; c++, k++) channels[c][i] = read(k);
  }
}

/**
 * The mono mix of a WAV, a range of frames at a time: `mix(mono, from, to,
 * at)` writes frames from … to − 1 of the file, averaged over its channels, to
 * mono[at …] (at = from unless given). Summed in double and divided, as the
 * command-line tool does; no copy of the whole signal per channel is made.
 */
export function wavMixer(bytes, layout) {
  const count = layout.channels;
  let scratch = [];
  return (mono, from, to, at = from) => {
    if (count === 1) {
      readWavFrames(bytes, layout, [mono], from, to, at);
      return;
    }
    if (!scratch.length || scratch[0].length < to - from) {
      scratch = Array.from({ length: count }, () => new Float32Array(to - from));
    }
    readWavFrames(bytes, layout, scratch, from, to, 0);
    for (let i = at, j = 0; j < to - from; i++, j++) {
      let sum = 0;
      for (let c = 0; c < count; c++) sum += scratch[c][j];
      mono[i] = sum / count;
    }
  };
}

/** Sample k of a run read byte by byte (any alignment, 8 and 24 bits). */
function sampleReader(view, bits, float) {
  if (float) return bits === 32 ? (k) => view.getFloat32(k * 4, true) : (k) => view.getFloat64(k * 8, true);
  switch (bits) {
    case 8: return (k) => (view.getUint8(k) - 128) / 128;
    case 16: return (k) => view.getInt16(k * 2, true) / 32768;
    case 24: return (k) => ((view.getInt8(k * 3 + 2) << 16) | view.getUint16(k * 3, true)) / 8388608;
    default: return (k) => view.getInt32(k * 4, true) / 2147483648;
  }
}
