// The corpus's labels are only as good as the tempos its MIDI files really play.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { cutCorpus, exactTempos, listGrooves, loopCorpus, planCorpus, renderCorpus, run, songOf, wanderingTempo } from './corpus.mjs';

const TEMPO_EVENT = [0xff, 0x51, 0x03];

function tempos(midi) {
  const out = [];
  const marker = Buffer.from(TEMPO_EVENT);
  for (let at = midi.indexOf(marker); at >= 0; at = midi.indexOf(marker, at + 3)) {
    out.push(Math.round((60e6 / midi.readUIntBE(at + 3, 3)) * 1000) / 1000);
  }
  return out;
}

const clip = (groove, bpm) => ({ groove, bpm, meter: 4, lengthS: 2, progression: ['C', 'F'] });

test('every clip of a rendered song plays its own tempo, also beside a clip of the same whole tempo', () => {
  const clips = [clip('SlowBroadway', 142), clip('SlowBroadway', 142.5), clip('8Beat', 120), clip('8Beat', 120),
    clip('EasySwing', 120.5), clip('Rhumba', 151.875)];
  const work = mkdtempSync(path.join(tmpdir(), 'corpus-'));
  try {
    writeFileSync(path.join(work, 'song.mma'), songOf(clips).text);
    const run = spawnSync('mma', ['-f', 'song.mid', 'song.mma'], { cwd: work, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const midi = readFileSync(path.join(work, 'song.mid'));
    // The generator itself drops the fractions.
    assert.deepEqual(tempos(midi), [142, 142, 120, 120, 120, 151]);
    assert.deepEqual(tempos(exactTempos(midi, clips)), [142, 142.5, 120, 120, 120.5, 151.875]);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('bytes that only look like a tempo event are kept, and a clip left without its tempo fails the song', () => {
  const event = (bpm) => [...TEMPO_EVENT, ...[16, 8, 0].map((s) => (Math.round(60e6 / bpm) >> s) & 0xff)];
  const midi = Buffer.from([0, ...event(100), 0, ...event(131), 5, ...event(131)]);
  assert.deepEqual(tempos(exactTempos(midi, [clip('A', 131.25), clip('B', 131)])), [100, 131.25, 131]);
  assert.throws(() => exactTempos(midi, [clip('A', 131.25), clip('B', 131), clip('C', 131.5)]), /sets 2 of its 3/);
});

test('the corpus takes grooves in 4/4 and 3/4, not those in another meter or in a signature of eighths', () => {
  const library = mkdtempSync(path.join(tmpdir(), 'grooves-'));
  const files = {
    'rock.mma': 'Time 4\nTimesig 4 4\nDefGroove Rock  A beat.\nDefGroove RockEnd  Its ending.\n',
    'waltz.mma': 'Time 3\nTimeSig 3 4\nDefGroove Waltz\n',
    // Counted in fours, heard in 6/8.
    'ballad68.mma': 'Time 4\nTimesig 6 8\nDefGroove Ballad68\n',
    'afro.mma': 'Time 3\nTimesig 6/8\nDefGroove Afro\n',
    'five.mma': 'Time 5\nDefGroove Five\n',
  };
  try {
    for (const [name, text] of Object.entries(files)) writeFileSync(path.join(library, name), text);
    assert.deepEqual(listGrooves(library), [
      { groove: 'Rock', file: 'rock', meter: 4, family: 'rock-pop' },
      { groove: 'Waltz', file: 'waltz', meter: 3, family: 'waltz-3/4' },
    ]);
  } finally {
    rmSync(library, { recursive: true, force: true });
  }
});

test('a clip renders the same whichever clips are rendered with it, so a cached clip is what a fresh render gives', async () => {
  // Short clips of the quick soundfont, each with its recipe's own seed.
  const plan = planCorpus().filter((c) => c.soundfont === 'timgm6mb' && !c.loopBars).slice(0, 3)
    .map((c) => ({ ...c, lengthS: 2, id: `${c.id}-short` }));
  const [a, b, c] = plan;
  const dirs = [mkdtempSync(path.join(tmpdir(), 'render-')), mkdtempSync(path.join(tmpdir(), 'render-'))];
  try {
    await renderCorpus(dirs[0], 2, () => {}, [a, c]);
    await renderCorpus(dirs[1], 2, () => {}, [b, a, c]);
    for (const clip of [a, c]) {
      const [first, second] = dirs.map((d) => readFileSync(path.join(d, `${clip.id}.wav`)));
      assert.ok(first.equals(second), `${clip.id} differs between the two renders`);
    }
  } finally {
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  }
});

test('a second take plays the same recipes under other names, so with other random timing', async () => {
  const [one, two] = [planCorpus(), planCorpus(2)];
  assert.deepEqual(two.map(({ id, take, ...recipe }) => recipe), one.map(({ id, ...recipe }) => recipe));
  assert.equal(new Set([...one, ...two].map((c) => c.id)).size, 2 * one.length);
  const i = one.findIndex((c) => c.soundfont === 'timgm6mb' && !c.loopBars && c.treatment === 'clean');
  const clips = [one[i], two[i]].map((c) => ({ ...c, lengthS: 2, id: `${c.id}-short` }));
  const dir = mkdtempSync(path.join(tmpdir(), 'take-'));
  try {
    await renderCorpus(dir, 2, () => {}, clips);
    const [first, second] = clips.map((c) => readFileSync(path.join(dir, `${c.id}.wav`)));
    assert.ok(!first.equals(second), `${clips[0].groove}: both takes rendered the same sound`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a corpus rendered at another rate plays the same notes at that rate, cuts its loops in its samples, and keeps its folder to it', async () => {
  const [plain, high] = [planCorpus(), planCorpus(1, 44100)];
  assert.deepEqual(high.map(({ rate, ...recipe }) => recipe), plain);
  assert.ok(high.every((c) => c.rate === 44100));
  const dir = mkdtempSync(path.join(tmpdir(), 'rate-'));
  try {
    const i = plain.findIndex((c) => c.soundfont === 'timgm6mb' && !c.loopBars && c.treatment === 'clean');
    const short = (c) => ({ ...c, lengthS: 2 });
    await renderCorpus(dir, 1, () => {}, [short(high[i])]);
    const wav = readFileSync(path.join(dir, `${high[i].id}.wav`));
    assert.equal(wav.readUInt32LE(24), 44100);
    assert.equal(wav.readUInt32LE(wav.indexOf('data') + 4), 2 * 44100 * 2);
    await assert.rejects(renderCorpus(dir, 1, () => {}, [short(plain[i])]), /at 44100 Hz, not 22050 Hz/);

    const tone = path.join(dir, 'tone.wav');
    await run('sox', ['-n', '-r', '44100', '-c', '1', '-b', '16', tone, 'synth', '30', 'sine', '440']);
    const [loop] = await loopCorpus([{ id: 'a', bpm: 131.25, meter: 4, lengthS: 30, loopBars: null, treatment: 'clean', rate: 44100, path: tone }],
      path.join(dir, 'loops'));
    // Two bars at 131.25 are 161280 samples at 44.1 kHz.
    assert.equal(loop.lengthS, 161280 / 44100);
    const cut = readFileSync(loop.path);
    assert.equal(cut.readUInt32LE(cut.indexOf('data') + 4), 161280 * 2);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the short cuts take the clips of 20 s or more from 4 s in, labelled as their clips but as loops no longer, their first bar line 4 s before them', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'cuts-'));
  try {
    // 4 s of silence, then a tone: a cut from 4 s in starts on the tone.
    const long = path.join(dir, 'long.wav');
    await run('sox', ['-n', '-r', '22050', '-c', '1', '-b', '16', long, 'synth', '18', 'sine', '440', 'pad', '4', '0']);
    const manifest = [
      { id: 'long', bpm: 120, lengthS: 22, loopBars: 8, path: long },
      { id: 'short', bpm: 90, lengthS: 12, loopBars: null, path: path.join(dir, 'absent.wav') },
    ];
    const cuts = await cutCorpus(manifest, path.join(dir, 'cut'), 12);
    assert.deepEqual(cuts, [{ id: 'long', bpm: 120, lengthS: 12, loopBars: null, barLineS: -4, path: path.join(dir, 'cut', 'long-cut12.wav') }]);
    const wav = readFileSync(cuts[0].path);
    const data = wav.indexOf('data') + 8;
    assert.equal(wav.readUInt32LE(data - 4), 12 * 22050 * 2);
    assert.ok(Math.abs(wav.readInt16LE(data + 2 * 10)) > 0, 'the cut starts in the silence');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the exact loops are whole 4/4 bars of the clean clips from their first sample, 2 to 12 s long', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'loops-'));
  try {
    const tone = path.join(dir, 'tone.wav');
    await run('sox', ['-n', '-r', '22050', '-c', '1', '-b', '16', tone, 'synth', '30', 'sine', '440']);
    const clip = (id, bpm, more = {}) => ({ id, bpm, meter: 4, lengthS: 30, loopBars: null, treatment: 'clean', path: tone, ...more });
    const manifest = [
      clip('a', 131.25),  // one bar is 1.8 s
      clip('fast', 200, { treatment: 'quiet', lengthS: 3 }),  // one bar is 1.2 s; four are longer than the clip
      clip('slow', 60),  // four bars are 16 s
      clip('waltz', 120, { meter: 3 }),
      clip('noisy', 120, { treatment: 'noise' }),
      clip('loop', 120, { loopBars: 8, lengthS: 16 }),
    ];
    const loops = await loopCorpus(manifest, path.join(dir, 'loops'));
    assert.deepEqual(loops.map((l) => [l.id, l.loopBars]),
      [['a-2bar', 2], ['a-4bar', 4], ['fast-2bar', 2], ['slow-1bar', 1], ['slow-2bar', 2]]);
    const fourBars = loops.find((l) => l.id === 'a-4bar');
    // 16 beats at 131.25 are 161280 samples exactly, and the file holds them all.
    assert.equal(fourBars.lengthS, 161280 / 22050);
    const wav = readFileSync(fourBars.path);
    assert.equal(wav.readUInt32LE(wav.indexOf('data') + 4), 161280 * 2);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a wandering tempo speeds the clicks up and slows them down along the sine, and its label is their mean tempo', () => {
  // A click every half second for 50 s at 1 kHz: two and a half breaths of 20 s, so that the
  // mean speed is not 1.
  const rate = 1000;
  const clicks = new Float32Array(50 * rate);
  for (let i = 0; i < clicks.length; i += 500) clicks[i] = 1;
  const { samples, speed } = wanderingTempo(clicks, rate, 0.02, 20);
  // A click lands between two samples: its centre is where its two parts balance.
  const at = [];
  for (let i = 0; i + 1 < samples.length; i++) {
    if (samples[i] > 0 && samples[i] >= samples[i + 1] && !(i > 0 && samples[i - 1] > samples[i])) {
      at.push(i + samples[i + 1] / (samples[i] + samples[i + 1]));
    }
  }
  assert.equal(at.length, 100);
  const gaps = at.slice(1).map((t, k) => t - at[k]);
  assert.ok(Math.abs(Math.min(...gaps) - 500 / 1.02) < 0.5, `shortest gap ${Math.min(...gaps)}`);
  assert.ok(Math.abs(Math.max(...gaps) - 500 / 0.98) < 0.5, `longest gap ${Math.max(...gaps)}`);
  // The first breath speeds up: its clicks come early.
  assert.ok(gaps[5] < 500 && gaps[25] > 500);
  const meanSpeed = (99 * 500) / (at[99] - at[0]);
  assert.ok(speed > 1.001, `speed ${speed}`);
  assert.ok(Math.abs(speed - meanSpeed) < 2e-4, `label ${speed}, clicks ${meanSpeed}`);
});
