// MP3 files decoded by the engine's module, in the worker, off the page's thread: the
// platform's decoder took about two seconds for five minutes of music and then held the page
// while it handed the buffer over. The file is read a piece at a time; only its bytes and one
// piece of samples are ever held whole.

import { Refused } from './refused.js';

function mp3Error(engine) {
  const bytes = new Uint8Array(engine.memory.buffer, engine.tv_mp3_error_text(), engine.tv_mp3_error_length());
  return new TextDecoder().decode(bytes);
}

function open(engine) {
  if (engine.tv_mp3_open() === 1) return;
  const message = mp3Error(engine);
  engine.tv_mp3_close();
  throw new Refused(message);
}

/**
 * Opens the MP3 file `bytes` (an ArrayBuffer, left intact) in the engine's
 * module: {audio: {length, sampleRate, channels, duration}, readMono,
 * monoBuffer, readChannels, rewind, close}. Throws Refused when the file holds no MP3
 * audio.
 */
export function openMp3(engine, bytes) {
  const source = new Uint8Array(bytes);
  // The view is made after the call, which may grow the memory.
  const input = engine.tv_mp3_input(source.length);
  new Uint8Array(engine.memory.buffer, input, source.length).set(source);
  open(engine);
  const length = engine.tv_mp3_length();
  const sampleRate = engine.tv_mp3_rate();
  const channels = engine.tv_mp3_channels();
  const decoded = (count) => {
    if (!(count > 0)) throw new Refused('The MP3 file ended early');
    return count;
  };
  return {
    audio: { length, sampleRate, channels, duration: length / sampleRate },
    /** The next `count` samples of the mono mix, decoded to `address` in the module's memory; a view on them. */
    readMono(address, count) {
      return new Float32Array(engine.memory.buffer, address, decoded(engine.tv_mp3_read_mono(address, count)));
    },
    /** Room for `count` samples of the mono mix in the module, for readMono (reopening keeps it). */
    monoBuffer(count) {
      return engine.tv_mp3_mono_buffer(count);
    },
    /** The next piece of the channels, as arrays of their own (one per channel). */
    readChannels() {
      const count = decoded(engine.tv_mp3_read_channels());
      // Views made after the call: the memory may have grown.
      const copy = (address) => new Float32Array(engine.memory.buffer, address, count).slice();
      return channels === 2 ? [copy(engine.tv_mp3_left()), copy(engine.tv_mp3_right())] : [copy(engine.tv_mp3_left())];
    },
    /** Back to the first sample. */
    rewind() {
      open(engine);
    },
    close() {
      engine.tv_mp3_close();
    },
  };
}
