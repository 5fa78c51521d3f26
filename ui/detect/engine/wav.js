// Plain WAV files read by the worker that decodes beside the engine's: the page's thread no
// longer holds while a long one is read and mixed. The samples are mixed and scaled by the
// page's own reader, so the engine gets what the command-line tool gives its own.
import { readWavFrames, wavLayout, wavMixer } from '../wav.js';
import { Refused } from './refused.js';

/**
 * Opens the WAV file `bytes` (an ArrayBuffer): {audio: {length, sampleRate,
 * channels, duration}, readMono, readChannels, rewind, close}, as openMp3's
 * file; the pieces are arrays of their own. Throws Refused for a WAV this
 * reader does not know (the platform's decoder may).
 * @param {number} pieceFrames frames per piece of the channels
 */
export function openWav(bytes, pieceFrames) {
  const layout = wavLayout(bytes);
  if (!layout || !(layout.frames > 0)) throw new Refused('Not a WAV file this reader knows');
  const { frames: length, sampleRate, channels } = layout;
  const mix = wavMixer(bytes, layout);
  let monoAt = 0;
  let channelsAt = 0;
  return {
    audio: { length, sampleRate, channels, duration: length / sampleRate },
    /** The next `count` samples of the mono mix, in an array the stream gives, or else one of their own. */
    readMono(stream, count) {
      const size = Math.min(count, length - monoAt);
      const piece = stream.piece ? stream.piece(size) : new Float32Array(size);
      mix(piece, monoAt, monoAt + piece.length, 0);
      monoAt += piece.length;
      return piece;
    },
    /** The next piece of the channels, one array each. */
    readChannels() {
      const count = Math.min(pieceFrames, length - channelsAt);
      const piece = Array.from({ length: channels }, () => new Float32Array(count));
      readWavFrames(bytes, layout, piece, channelsAt, channelsAt + count, 0);
      channelsAt += count;
      return piece;
    },
    rewind() {
      monoAt = 0;
      channelsAt = 0;
    },
    close() {},
  };
}
