// Synthetic test audio: a drum loop at a known tempo written as 16-bit PCM
// WAV, and conversions to other formats through sox or ffmpeg.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';

/** A seeded generator, so every run hears the same hi-hats. */
function noiseSource(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 31 - 1;
  };
}

/**
 * Samples of a 4/4 rock beat: kick on beats 1 and 3 (the first of the bar
 * louder), snare on 2 and 4, closed hi-hat on every eighth.
 * @returns {Float32Array[]} one array per channel
 */
export function drumLoop({ bpm, seconds, sampleRate = 44100, channels = 2, seed = 7 }) {
  const n = Math.round(seconds * sampleRate);
  const mono = new Float32Array(n);
  const noise = noiseSource(seed);
  const beatS = 60 / bpm;
  const add = (startS, lengthS, voice) => {
    const from = Math.round(startS * sampleRate);
    const to = Math.min(n, from + Math.round(lengthS * sampleRate));
    for (let i = from; i < to; i++) mono[i] += voice((i - from) / sampleRate);
  };
  const kick = (gain) => (t) => {
    // A pitch drop from 120 to 45 Hz with a fast decay.
    const phase = 2 * Math.PI * (45 * t + (75 / 30) * (1 - Math.exp(-30 * t)));
    return gain * Math.sin(phase) * Math.exp(-9 * t);
  };
  const snare = (t) => 0.35 * noise() * Math.exp(-22 * t) + 0.25 * Math.sin(2 * Math.PI * 190 * t) * Math.exp(-18 * t);
  const hat = (t) => 0.12 * noise() * Math.exp(-80 * t);
  for (let beat = 0; beat * beatS < seconds; beat++) {
    const t = beat * beatS;
    const inBar = beat % 4;
    if (inBar === 0) add(t, 0.35, kick(0.9));
    if (inBar === 2) add(t, 0.35, kick(0.6));
    if (inBar === 1 || inBar === 3) add(t, 0.2, snare);
    add(t, 0.06, hat);
    add(t + beatS / 2, 0.06, hat);
  }
  for (let i = 0; i < n; i++) mono[i] = Math.max(-1, Math.min(1, mono[i] * 0.8));
  return Array.from({ length: channels }, () => mono.slice());
}

/** 16-bit PCM WAV bytes of the given channels. */
export function wavBytes(channels, sampleRate = 44100) {
  const n = channels[0].length;
  const blockAlign = 2 * channels.length;
  const out = Buffer.alloc(44 + n * blockAlign);
  out.write('RIFF', 0);
  out.writeUInt32LE(36 + n * blockAlign, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(channels.length, 22);
  out.writeUInt32LE(sampleRate, 24);
  out.writeUInt32LE(sampleRate * blockAlign, 28);
  out.writeUInt16LE(blockAlign, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36);
  out.writeUInt32LE(n * blockAlign, 40);
  let at = 44;
  for (let i = 0; i < n; i++) {
    for (const ch of channels) {
      out.writeInt16LE(Math.round(Math.max(-1, Math.min(1, ch[i])) * 32767), at);
      at += 2;
    }
  }
  return out;
}

/** Writes a drum loop WAV and returns its path. */
export function writeDrumLoop(path, options) {
  writeFileSync(path, wavBytes(drumLoop(options), options.sampleRate ?? 44100));
  return path;
}

/** Converts a WAV to FLAC (sox) or MP3 (ffmpeg) next to it; returns the bytes. */
export function convert(wavPath, ext) {
  const out = wavPath.replace(/\.wav$/, '.' + ext);
  if (ext === 'flac') execFileSync('sox', [wavPath, out], { stdio: 'ignore' });
  else execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-i', wavPath, '-b:a', '192k', out], { stdio: 'ignore' });
  return readFileSync(out);
}
