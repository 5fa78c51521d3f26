// The last detection result, shared by the panel and the waveform view.

/**
 * @typedef {object} Detection
 * @property {string} name        file name, extension included
 * @property {import('./preview-audio.js').PreviewAudio | null} buffer decoded audio in parts, kept for the
 *   preview; null while it is being filled
 * @property {Promise<import('./preview-audio.js').PreviewAudio | null>} bufferReady the audio once full,
 *   null when it cannot be made
 * @property {Float32Array} peaks 1600 column peaks for drawing
 * @property {number} duration    decoded length, s
 * @property {number} bpm         tempo at full precision; halving and doubling change it
 * @property {number} offset      time of beat 0, s
 * @property {number} downbeat    0…3: beats ≡ downbeat (mod 4) start bars
 * @property {number} confidence  0…1
 * @property {{beats: number, bars: number} | null} snapped
 * @property {number[]} alternatives
 */

/** @type {{det: Detection | null}} */
export const detection = { det: null };
