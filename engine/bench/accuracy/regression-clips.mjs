// Makes the regression clips of the test suite (engine/tests/music) from clips of the rendered
// accuracy corpus: the first seconds of each, mono, 22050 Hz, as small Ogg Vorbis files.
//
// node regression-clips.mjs --corpus DIR --out engine/tests/music ID...
// (It writes clips.json afresh: mark a clip that need only be answered with "soft": true.)
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { planCorpus } from './corpus.mjs';

const LENGTH_S = 12;

const { values, positionals } = parseArgs({
  options: { corpus: { type: 'string' }, out: { type: 'string' } },
  allowPositionals: true,
});
if (!values.corpus || !values.out || !positionals.length) {
  console.error('usage: node regression-clips.mjs --corpus DIR --out DIR ID...');
  process.exit(2);
}
const plan = new Map(planCorpus().map((c) => [c.id, c]));
const clips = positionals.map((id) => {
  const clip = plan.get(id);
  if (!clip) throw new Error(`no clip ${id} in the corpus plan`);
  const file = `${clip.groove.toLowerCase()}-${String(clip.bpm).replace('.', '_')}.ogg`;
  const run = spawnSync('sox', [path.join(values.corpus, `${id}.wav`), '-r', '22050', '-C', '0',
    path.join(values.out, file), 'trim', '0', String(Math.min(LENGTH_S, clip.lengthS))], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`sox: ${run.stderr}`);
  const { groove, meter, family, bpm, soundfont, treatment } = clip;
  return { file, groove, meter, family, bpm, soundfont, treatment };
});
writeFileSync(path.join(values.out, 'clips.json'), `${JSON.stringify(clips, null, 1)}\n`);
console.log(`${clips.length} clips in ${values.out}`);
