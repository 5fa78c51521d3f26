// Short clips of rendered grooves with exactly known tempos (engine/tests/music): none may be
// refused, and every answer must lie within 0.5 % of the tempo the groove was played at (the
// right level, and measured where its grid fits: a beat 1 % off drifts a whole beat from the
// music in 100 beats, a minute and a quarter at 82 BPM). A "soft"
// clip (a quiet organ hymn, whose chord changes barely rise above the sustained chords) need
// only be answered, and then as a guess: its level is not yet found. A clip with `loopBars` is
// an exact loop of that many bars, cut from its groove's first bar: its tempo must be exact and
// snapped to those bars. A clip with `wander` is played with its tempo wandering that share either
// way, as a band without a click breathes: it is labelled with its mean tempo, and the answer
// need only lie within that share of it.
// engine/bench/accuracy/regression-clips.mjs made them from the accuracy corpus.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const DIR = fileURLToPath(new URL('../../engine/tests/music/', import.meta.url));
const CLIPS = JSON.parse(readFileSync(path.join(DIR, 'clips.json'), 'utf8'));

test('rendered grooves are read at the tempo they were played at', () => {
  assert.ok(process.env.TOLVANE_BPM, 'TOLVANE_BPM must name the tolvane-bpm binary');
  const run = spawnSync(process.env.TOLVANE_BPM, ['--json', ...CLIPS.map((c) => path.join(DIR, c.file))], { encoding: 'utf8' });
  const answers = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(answers.length, CLIPS.length, run.stderr);
  const misses = CLIPS.flatMap((clip, i) => {
    const { bpm, error } = answers[i];
    if (error) return [`${clip.file} (${clip.groove}, ${clip.bpm} BPM): refused: ${error}`];
    if (clip.soft) return answers[i].confidence < 0.45 ? [] : [`${clip.file}: confidence ${answers[i].confidence} for a guess`];
    if (clip.loopBars) {
      const { snapped } = answers[i];
      return Math.abs(bpm - clip.bpm) <= 0.02 && snapped?.bars === clip.loopBars ? []
        : [`${clip.file} (${clip.groove}, ${clip.loopBars} bars at ${clip.bpm} BPM): read as ${bpm}, snapped to ${snapped?.bars ?? 'no'} bars`];
    }
    return Math.abs(bpm - clip.bpm) <= (clip.wander ?? 0.005) * clip.bpm ? [] : [`${clip.file} (${clip.groove}, ${clip.bpm} BPM): read as ${bpm}`];
  });
  assert.deepEqual(misses, []);
});
