// Makes the regression clips of the test suite (engine/tests/music) from clips of the rendered
// accuracy corpus: the first seconds of each, mono, 22050 Hz, as small Ogg Vorbis files. ID:N
// makes an exact loop of the clip's first N bars instead (see loopCorpus); ID~P the whole clip
// with its tempo wandering P % either way, labelled with its mean tempo (see wanderingTempo).
//
// node regression-clips.mjs --corpus DIR --out engine/tests/music [--append] ID[:N|~P]...
// (It writes clips.json afresh, or adds to it with --append: mark a clip that need only be
// answered with "soft": true.)
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { loopSamples, planCorpus, SAMPLE_RATE, wanderFile } from './corpus.mjs';

const LENGTH_S = 12;

const { values, positionals } = parseArgs({
  options: { corpus: { type: 'string' }, out: { type: 'string' }, append: { type: 'boolean' } },
  allowPositionals: true,
});
if (!values.corpus || !values.out || !positionals.length) {
  console.error('usage: node regression-clips.mjs --corpus DIR --out DIR [--append] ID[:N|~P]...');
  process.exit(2);
}
const plan = new Map(planCorpus().map((c) => [c.id, c]));
const meta = ({ groove, meter, family, bpm, soundfont, treatment }) => ({ groove, meter, family, bpm, soundfont, treatment });

function wandering(id, percent) {
  const clip = plan.get(id);
  if (!clip) throw new Error(`no clip ${id} in the corpus plan`);
  if (!(percent > 0 && percent < 50)) throw new Error(`${id}~${percent}: a tempo wanders by a few per cent`);
  const file = `${clip.groove.toLowerCase()}-${String(clip.bpm).replace('.', '_')}-wander${String(percent).replace('.', '_')}.ogg`;
  const speed = wanderFile(path.join(values.corpus, `${id}.wav`), path.join(values.out, file), percent, ['-C', '0']);
  return { file, ...meta(clip), bpm: Math.round(clip.bpm * speed * 1000) / 1000, wander: percent / 100 };
}
const made = positionals.map((arg) => {
  const [id, barsText] = arg.split(':');
  const [wanderId, percentText] = id.split('~');
  if (percentText !== undefined) return wandering(wanderId, Number(percentText));
  const clip = plan.get(id);
  if (!clip) throw new Error(`no clip ${id} in the corpus plan`);
  const loopBars = barsText === undefined ? null : Number(barsText);
  if (loopBars !== null && !(Number.isInteger(loopBars) && loopBars > 0 && clip.meter === 4)) throw new Error(`${arg}: a loop is a whole number of 4/4 bars`);
  const name = `${clip.groove.toLowerCase()}-${String(clip.bpm).replace('.', '_')}`;
  const file = loopBars ? `${name}-${loopBars}bar.ogg` : `${name}.ogg`;
  // The sample rate stays the corpus's, so a loop keeps its exact length.
  const length = loopBars ? `${loopSamples(clip.bpm, loopBars)}s` : String(Math.min(LENGTH_S, clip.lengthS));
  const run = spawnSync('sox', [path.join(values.corpus, `${id}.wav`), '-r', String(SAMPLE_RATE), '-C', '0',
    path.join(values.out, file), 'trim', '0', length], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`sox: ${run.stderr}`);
  return { file, ...meta(clip), ...(loopBars ? { loopBars } : {}) };
});
const listFile = path.join(values.out, 'clips.json');
const clips = [...(values.append ? JSON.parse(readFileSync(listFile, 'utf8')) : []), ...made];
writeFileSync(listFile, `${JSON.stringify(clips, null, 1)}\n`);
console.log(`${made.length} clips made, ${clips.length} in ${values.out}`);
