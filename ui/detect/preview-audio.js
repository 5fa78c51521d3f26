// The preview's audio as a row of short buffers played back to back. One buffer for the
// whole file held the page's thread while the web view zeroed it (about half a second for five
// minutes of stereo in WebKit), and for an hour the web view may refuse to make it at all;
// a part of a few megabytes is made as its first samples come.

/**
 * Frames per part: about six seconds at 44.1 kHz, 2 MB in stereo. Making a part of twice
 * that held the app's window for 12 to 48 ms while the answer was on screen; an hour still
 * plays from about 600 sources.
 */
export const PART_FRAMES = 1 << 18;
/**
 * Frames of the next part that a part also holds. A web view that resamples a part to the
 * device's rate reads a frame or two past the one it plays; without them the last frame is
 * read against silence, a click at every join (0.07 of full scale measured in chromium at
 * 48 kHz). Playback stops a part where the next one starts.
 */
export const GUARD_FRAMES = 16;

/**
 * @typedef {object} PreviewAudio
 * @property {number} sampleRate
 * @property {number} length   frames
 * @property {{start: number, frames: number, buffer: AudioBuffer}[]} parts in order; a part
 *   plays its `frames` from `start` and its buffer may hold a few more
 */

/** The preview of one whole AudioBuffer (the platform decoder's). */
export function wholePreview(buffer) {
  return { sampleRate: buffer.sampleRate, length: buffer.length, parts: [{ start: 0, frames: buffer.length, buffer }] };
}

/**
 * A preview filled piece by piece: write(channels, from) copies the channels' frames (one
 * array per channel, all of one length) to the parts they fall in, making a part's buffer
 * when its first frames come; full() the finished preview once every frame was written.
 * Throws where the web view will not make a part.
 */
export function previewBuilder({ channels, length, sampleRate }) {
  const parts = [];
  for (let start = 0; start < length; start += PART_FRAMES) {
    const frames = Math.min(PART_FRAMES, length - start);
    parts.push({ start, frames, held: Math.min(frames + GUARD_FRAMES, length - start), buffer: null });
  }
  let written = 0;
  return {
    write(pieces, from) {
      const count = pieces[0].length;
      for (let k = Math.max(0, Math.floor((from - GUARD_FRAMES) / PART_FRAMES)); k < parts.length; k++) {
        const part = parts[k];
        if (part.start >= from + count) break;
        const lo = Math.max(from, part.start);
        const hi = Math.min(from + count, part.start + part.held);
        if (hi <= lo) continue;
        part.buffer ??= new AudioBuffer({ numberOfChannels: channels, length: part.held, sampleRate });
        pieces.forEach((piece, c) => part.buffer.copyToChannel(piece.subarray(lo - from, hi - from), c, lo - part.start));
      }
      written = Math.max(written, from + count);
    },
    full() {
      if (written < length) return null;
      return { sampleRate, length, parts: parts.map(({ start, frames, buffer }) => ({ start, frames, buffer })) };
    },
  };
}

/**
 * Schedules `preview` on `ctx` into `destination` from `fromS` seconds in (a whole frame), its first
 * frame at context time `t0`: one source per part left to play, in order (none when fromS is
 * at or past the end).
 */
export function schedulePreview(ctx, preview, destination, t0, fromS) {
  const { sampleRate } = preview;
  // From a whole frame: a part started between two of its frames is interpolated, and then
  // its join to the next one no longer lines up.
  const fromFrame = Math.round(fromS * sampleRate);
  const sources = [];
  for (const part of preview.parts) {
    if (part.start + part.frames <= fromFrame) continue;
    const src = ctx.createBufferSource();
    src.buffer = part.buffer;
    src.connect(destination);
    // Each part stops at the very time the next one starts: the same number, so the two
    // round to the same frame. A duration instead (offset plus duration, rounded up by the
    // web view) played one frame of the guard as well as the next part's first, a step of up
    // to the signal's height at the file's own rate, from some starting points.
    const skip = Math.max(0, fromFrame - part.start);
    src.start(t0 + (part.start + skip - fromFrame) / sampleRate, skip / sampleRate);
    src.stop(t0 + (part.start + part.frames - fromFrame) / sampleRate);
    sources.push(src);
  }
  return sources;
}
