// Reverb and delay times at a tempo, all as shares of one 4/4 bar. DOM-free.
import { barMs } from '../../shell/format.js';

/** The reverb table: name, use, total length in bars, pre-delay as bar / divisor. */
export const RPRESETS = Object.freeze([
  { name: 'Tight Ambience', use: 'drums, percussion', bars: 0.25, divisor: 256 },
  { name: 'Small Room', use: 'guitars, keys', bars: 0.5, divisor: 128 },
  { name: 'Medium Room', use: 'vocals, snare', bars: 1, divisor: 64 },
  { name: 'Large Hall', use: 'ballad vocals, pads', bars: 2, divisor: 32 },
  { name: 'Epic Wash', use: 'ambient, cinematic', bars: 4, divisor: 16 },
].map((p) => Object.freeze(p)));

/**
 * Delay quick picks: label and time as the share num / den of a bar. The
 * order is fixed: the eighth triplet comes before the longer dotted sixteenth.
 */
export const DPICKS = Object.freeze([
  { label: '1/4', num: 1, den: 4 },
  { label: '1/8D', num: 1.5, den: 8 },
  { label: '1/8', num: 1, den: 8 },
  { label: '1/8T', num: 2, den: 24 },
  { label: '1/16D', num: 1.5, den: 16 },
  { label: '1/16', num: 1, den: 16 },
  { label: '1/32', num: 1, den: 32 },
].map((p) => Object.freeze(p)));

/** Custom space choices: total length in bars, and pre-delay divisors of a bar. */
export const BAR_CHOICES = Object.freeze([
  { bars: 0.25, text: '¼' }, { bars: 0.5, text: '½' }, { bars: 1, text: '1' },
  { bars: 2, text: '2' }, { bars: 4, text: '4' }, { bars: 8, text: '8' },
].map((c) => Object.freeze(c)));
export const PRE_CHOICES = Object.freeze([256, 128, 64, 32, 16]);

/** The header's pre-delay is always this share of a bar, whatever the custom choice. */
export const HEADER_PRE_DIVISOR = 64;

/** "¼ bar", "½ bar", "1 bar", "2 bars", "8 bars". */
export function lengthLabel(bars) {
  if (bars === 0.25) return '¼ bar';
  if (bars === 0.5) return '½ bar';
  return `${bars} bar${bars > 1 ? 's' : ''}`;
}

/** Bar, beat and the header pre-delay in ms: at 120 BPM 2000, 500 and 31.25. */
export function headerTimes(bpm) {
  const bar = barMs(bpm);
  return { bar, beat: bar / 4, pre: bar / HEADER_PRE_DIVISOR };
}

/**
 * A reverb of `bars` bars with a pre-delay of bar / divisor, in ms; the decay
 * fills the rest and is never negative. At 120 BPM (1, 64) gives pre 31.25,
 * decay 1968.75, total 2000.
 */
export function reverbTimes(bpm, bars, divisor) {
  const bar = barMs(bpm);
  const total = bar * bars;
  const pre = bar / divisor;
  return { pre, decay: Math.max(total - pre, 0), total };
}

/** A delay pick's time in ms: "1/8D" at 120 BPM is 375. */
export function delayMs(bpm, { num, den }) {
  return barMs(bpm) * num / den;
}
