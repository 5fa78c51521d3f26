// MP3 files decoded by the engine's module, in the worker, off the page's thread: the
// platform's decoder took about two seconds for five minutes of music and then held the page
// while it handed the buffer over. The file is read a piece at a time; only its bytes and one
// piece of samples are ever held whole.

/** The decoder found nothing it can decode, or failed on the way: the platform's decoder may still. */
export class Mp3Refused extends Error {}

function mp3Error(engine) {
  const bytes = new Uint8Array(engine.memory.buffer, engine.tv_mp3_error_text(), engine.tv_mp3_error_length());
  return new TextDecoder().decode(bytes);
}

/**
 * Opens the MP3 file `bytes` (an ArrayBuffer, left intact) in the engine's
 * module: {audio: {length, sampleRate, channels, duration}, read(), close()},
 * where read() decodes the next piece, {mono, channels}: `mono` a view on the
 * module's memory, valid until its next call, `channels` copies of their own.
 * Throws Mp3Refused when the file holds no MP3 audio.
 */
export function openMp3(engine, bytes) {
  const source = new Uint8Array(bytes);
  new Uint8Array(engine.memory.buffer, engine.tv_mp3_input(source.length), source.length).set(source);
  if (engine.tv_mp3_open() !== 1) {
    const message = mp3Error(engine);
    engine.tv_mp3_close();
    throw new Mp3Refused(message);
  }
  const length = engine.tv_mp3_length();
  const sampleRate = engine.tv_mp3_rate();
  const channels = engine.tv_mp3_channels();
  return {
    audio: { length, sampleRate, channels, duration: length / sampleRate },
    read() {
      const count = engine.tv_mp3_read();
      if (!(count > 0)) throw new Mp3Refused('The MP3 file ended early');
      // Views made after the call: the memory may have grown.
      const view = (address) => new Float32Array(engine.memory.buffer, address, count);
      const pieces = [view(engine.tv_mp3_left()).slice()];
      if (channels === 2) pieces.push(view(engine.tv_mp3_right()).slice());
      return { mono: view(engine.tv_mp3_mono()), channels: pieces };
    },
    close() {
      engine.tv_mp3_close();
    },
  };
}
