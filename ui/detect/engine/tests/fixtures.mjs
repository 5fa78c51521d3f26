// Synthetic drum loops whose tempo is known, and a WAV writer, for the engine's tests and
// benchmarks. Deterministic: the same arguments always give the same samples.

/** A linear congruential noise source in -1..1 (seeded, so fixtures repeat). */
function noise(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2147483648 - 1;
  };
}

/**
 * Mono drum loop at `bpm` lasting `durationS`: kick on beats 1 and 3, snare on 2 and 4,
 * closed hat on every eighth note. At 120 BPM and 44100 Hz a beat is 22050 samples.
 */
export function drumLoop({ bpm, durationS, sampleRate = 44100, seed = 1 }) {
  const length = Math.round(durationS * sampleRate);
  const out = new Float32Array(length);
  const random = noise(seed);
  const beatSamples = (60 / bpm) * sampleRate;
  const add = (start, lengthS, voice) => {
    const first = Math.round(start);
    const count = Math.min(length - first, Math.round(lengthS * sampleRate));
    for (let i = 0; i < count; i++) out[first + i] += voice(i / sampleRate);
  };
  const kick = (t) => 0.9 * Math.exp(-t / 0.08) * Math.sin(2 * Math.PI * (50 * t + 60 * 0.03 * (1 - Math.exp(-t / 0.03))));
  const snare = (t) => 0.5 * Math.exp(-t / 0.05) * (0.6 * random() + 0.4 * Math.sin(2 * Math.PI * 190 * t));
  const hat = (t) => 0.2 * Math.exp(-t / 0.015) * random();
  for (let eighth = 0; eighth * beatSamples / 2 < length; eighth++) {
    const start = (eighth * beatSamples) / 2;
    const beat = eighth / 2;
    if (eighth % 2 === 0 && beat % 2 === 0) add(start, 0.4, kick);
    if (eighth % 2 === 0 && beat % 2 === 1) add(start, 0.25, snare);
    add(start, 0.06, hat);
  }
  return out;
}

/** Samples of silence (all zeros). */
export function silence({ durationS, sampleRate = 44100 }) {
  return new Float32Array(Math.round(durationS * sampleRate));
}

/**
 * A WAV file holding `channels` (arrays of equal length) as 32-bit float samples, which
 * decoders hand back bit for bit, or as 16-bit integers when `bits` is 16.
 */
export function wavFile(channels, sampleRate, bits = 32) {
  const frames = channels[0].length;
  const bytesPerSample = bits / 8;
  const dataBytes = frames * channels.length * bytesPerSample;
  const buffer = Buffer.alloc(44 + dataBytes);
  buffer.write('RIFF', 0, 'ascii');
  buffer.writeUInt32LE(36 + dataBytes, 4);
  buffer.write('WAVEfmt ', 8, 'ascii');
  buffer.writeUInt32LE(16, 16);
  buffer.writeUInt16LE(bits === 32 ? 3 : 1, 20); // 3: IEEE float, 1: integer PCM
  buffer.writeUInt16LE(channels.length, 22);
  buffer.writeUInt32LE(sampleRate, 24);
  buffer.writeUInt32LE(sampleRate * channels.length * bytesPerSample, 28);
  buffer.writeUInt16LE(channels.length * bytesPerSample, 32);
  buffer.writeUInt16LE(bits, 34);
  buffer.write('data', 36, 'ascii');
  buffer.writeUInt32LE(dataBytes, 40);
  let offset = 44;
  for (let frame = 0; frame < frames; frame++) {
    for (const channel of channels) {
      if (bits === 32) {
        buffer.writeFloatLE(channel[frame], offset);
      } else {
        const clipped = Math.max(-1, Math.min(1, channel[frame]));
        buffer.writeInt16LE(Math.round(clipped * 32767), offset);
      }
      offset += bytesPerSample;
    }
  }
  return buffer;
}

/** The bpm-worker block's text loaded inline, as the page does when workers are refused. */
export function inlineEngine(blockText) {
  const shim = {};
  new Function('self', blockText)(shim);
  return {
    /** Sends one message; returns every reply that arrived before onmessage returned. */
    send(data) {
      const replies = [];
      shim.postMessage = (reply) => replies.push(reply);
      shim.onmessage({ data });
      return replies;
    },
  };
}

/** Waits until `replies` (an inline engine's, some filled later by a stream) holds a reply that is not progress. */
export async function answerIn(replies) {
  for (let i = 0; i < 1000; i++) {
    const reply = replies.find((r) => !r.progress);
    if (reply) return reply;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error('no answer');
}

/**
 * The block's text as two inline workers, as the page runs them where it can: one decodes
 * `request` ({mp3: bytes} or {wav: bytes}) and streams the mono mix to the other over a
 * channel of their own. Resolves with {answer, decoded, decoder}: the analysing one's
 * answer, the decoding one's replies, and that worker (which owes the preview).
 */
export async function decodeBeside(blockText, request) {
  const { port1, port2 } = new MessageChannel();
  const answers = inlineEngine(blockText).send({ stream: port1 });
  const decoder = inlineEngine(blockText);
  const decoded = decoder.send({ ...request, stream: port2 });
  try {
    return { answer: await answerIn(answers), decoded, decoder };
  } finally {
    port2.close();
  }
}
