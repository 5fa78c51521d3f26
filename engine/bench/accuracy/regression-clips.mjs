// Makes the regression clips of the test suite (engine/tests/music) from clips of the rendered
// accuracy corpus: the first seconds of each, mono, 22050 Hz, as small Ogg Vorbis files. ID:N
// makes an exact loop of the clip's first N bars instead (see loopCorpus).
//
// node regression-clips.mjs --corpus DIR --out engine/tests/music [--append] ID[:N]...
// (It writes clips.json afresh, or adds to it with --append: mark a clip that need only be
// answered with "soft": true.)
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { loopSamples, planCorpus, SAMPLE_RATE } from './corpus.mjs';

const LENGTH_S = 12;

const { values, positionals } = parseArgs({
  options: { corpus: { type: 'string' }, out: { type: 'string' }, append: { type: 'boolean' } },
  allowPositionals: true,
});
if (!values.corpus || !values.out || !positionals.length) {
  console.error('usage: node regression-clips.mjs --corpus DIR --out DIR [--append] ID[:N]...');
  process.exit(2);
}
const plan = new Map(planCorpus().map((c) => [c.id, c]));
const made = positionals.map((arg) => {
  const [id, barsText] = arg.split(':');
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
  const { groove, meter, family, bpm, soundfont, treatment } = clip;
  return { file, groove, meter, family, bpm, soundfont, treatment, ...(loopBars ? { loopBars } : {}) };
});
const listFile = path.join(values.out, 'clips.json');
const clips = [...(values.append ? JSON.parse(readFileSync(listFile, 'utf8')) : []), ...made];
writeFileSync(listFile, `${JSON.stringify(clips, null, 1)}\n`);
console.log(`${made.length} clips made, ${clips.length} in ${values.out}`);
