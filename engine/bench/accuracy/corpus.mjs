// Renders the labelled accuracy corpus: grooves of the accompaniment generator's standard
// library played over chord progressions at known tempos, rendered with several General MIDI
// soundfonts and treated (level, noise, reverb, length, exact whole-bar loops). Clips are
// cached in the output folder under a name made from their recipe, so only new or changed
// recipes are rendered again; the manifest lists every clip with its labels. Tempos are
// exact: the MIDI file carries them (see exactTempos), and clips are cut at bar lines.
//
// A second take (--take 2, into its own folder) plays the same recipes with other random
// timing and levels: a change that only moves a few clips of one take is chance, not skill.
//
// node corpus.mjs --out DIR [--jobs 2] [--take N]
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const GROOVE_LIBRARY = '/usr/share/mma/lib/stdlib';
export const SOUNDFONTS = [
  { name: 'fluidr3', file: '/usr/share/sounds/sf2/FluidR3_GM.sf2' },
  { name: 'timgm6mb', file: '/usr/share/sounds/sf2/TimGM6mb.sf2' },
  // Slow to load (compressed samples), so it renders fewer clips.
  { name: 'musescore', file: '/usr/share/sounds/sf3/MuseScore_General.sf3' },
];
// The engine's working rate: rendering at a higher one doubles the synthesis for nothing the
// engine keeps. Music files come at 44.1 or 48 kHz, though, and reach the engine through its
// own rate conversion: a corpus can be rendered at such a rate too (planCorpus's `rate`).
export const SAMPLE_RATE = 22050;
// Bumped whenever a recipe's meaning changes, so cached clips are rendered again.
const RECIPE_VERSION = 6;
const CLIPS_PER_GROOVE = 3;

// Helpers and tempo-free grooves that are no groove of a piece.
const SKIPPED_FILES = /^(metronome|none)/;
// Grooves that play only part of a piece.
const SKIPPED_GROOVES = /intro|end|fill|break/i;

// Families by library file name, first match wins; 3/4 grooves form their own family.
const FAMILIES = [
  ['ballad', /ballad|lullaby|hymn|spiritual/],
  ['blues', /blues|boggie|boogie|shuffle/],
  ['jazz-swing', /swing|jazz|bebop|bigband|dixie|foxtrot|quickstep|charleston|ragtime|softshoe|strut|broadway|showtune|evans|jive|gypsy/],
  ['latin', /latin|bossa|samba|salsa|mambo|rhumba|chacha|merengue|beguine|bolero|tango|son|calypso|afro|cuban|zydeco|ska|desert/],
  ['country-folk-march', /country|folk|bluegrass|western|hillcountry|polka|march/],
  ['rock-pop', /rock|8beat|16beat|twist|pop|boneym|funk|soul|rb|trance|arpeggio/],
];

const PROGRESSIONS = [
  ['C', 'Am', 'F', 'G'],
  ['Dm7', 'G7', 'Cmaj7', 'Cmaj7'],
  ['C', 'C', 'C', 'C', 'F', 'F', 'C', 'C', 'G7', 'F', 'C', 'G7'],
  ['Am', 'F', 'C', 'G'],
  ['E', 'A', 'B7', 'E'],
];

// Tempos of exact whole-bar loops: whole ones and the fractional ones that exported loops
// of bar-quantised projects carry.
const LOOP_TEMPOS = [96, 120, 128, 140, 174, 87.5, 97.5, 123.75, 131.25, 142.5, 151.875, 168.75, 183.75];

function mulberry32(seed) {
  return () => {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Every groove of the library in 4/4 or 3/4, with its meter and family. A groove under a time
 * signature in eighths is left out even where its beats are counted in fours: a 6/8 groove
 * written four to the bar plays its eighths at 2/3 of a counted beat, so nothing in it pulses
 * at the tempo the file carries.
 */
export function listGrooves(library = GROOVE_LIBRARY) {
  const grooves = [];
  for (const file of readdirSync(library).filter((f) => f.endsWith('.mma')).sort()) {
    const base = file.replace(/\.mma$/, '');
    if (SKIPPED_FILES.test(base)) continue;
    let meter = 4;
    let inEighths = false;
    const seen = new Set();
    for (const line of readFileSync(path.join(library, file), 'latin1').split('\n')) {
      const time = /^\s*time\s+(\d+)/i.exec(line);
      if (time) meter = Number(time[1]);
      const signature = /^\s*timesig\s+\d+\s*[\s/]\s*(\d+)/i.exec(line);
      if (signature) inEighths = signature[1] === '8';
      const def = /^\s*defgroove\s+(\S+)/i.exec(line);
      if (!def || SKIPPED_GROOVES.test(def[1]) || seen.has(def[1].toLowerCase())) continue;
      seen.add(def[1].toLowerCase());
      if ((meter !== 3 && meter !== 4) || inEighths) continue;
      const family = meter === 3 ? 'waltz-3/4' : (FAMILIES.find(([, re]) => re.test(base)) ?? ['other'])[0];
      grooves.push({ groove: def[1], file: base, meter, family });
    }
  }
  return grooves;
}

/** Picks one groove per library file and plans its clips; `take` above 1 gives the clips
 * other names and so other random draws; `rate` is the rate they are rendered at. */
export function planCorpus(take = 1, rate = SAMPLE_RATE) {
  const all = listGrooves();
  // The first groove of every file: the others mostly vary its instruments.
  const seen = new Set();
  const grooves = all.filter((g) => !seen.has(g.file) && seen.add(g.file));
  grooves.sort((a, b) => a.groove.localeCompare(b.groove));

  const random = mulberry32(12);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const clips = [];
  grooves.forEach((g, gi) => {
    // Tuning half and checking half, alternating through the sorted grooves.
    const half = gi % 2 === 0 ? 'tune' : 'check';
    for (let k = 0; k < CLIPS_PER_GROOVE; k++) {
      // One tempo from each band, log-uniform within it.
      const [lo, hi] = [[60, 100], [100, 140], [140, 200]][(gi + k) % 3];
      let bpm = Math.round(lo * (hi / lo) ** random());
      let loopBars = null;
      let lengthS = pick([30, 30, 30, 30, 20, 12, 60]);
      // Every fourth groove gives one exact loop (4/4 only: loops are whole 4/4 bars).
      if (k === 2 && gi % 4 === 1 && g.meter === 4) {
        bpm = LOOP_TEMPOS[(gi >> 2) % LOOP_TEMPOS.length];
        loopBars = pick([4, 8, 16]);
        lengthS = (loopBars * 4 * 60) / bpm;
      } else if (k === 1 && gi % 11 === 4) {
        lengthS = pick([120, 180, 300]);
      }
      const soundfont = gi % 6 === 2 && k === 0 ? SOUNDFONTS[2] : SOUNDFONTS[(gi + k) % 2];
      const treatment = loopBars ? 'clean' : pick(['clean', 'clean', 'clean', 'quiet', 'noise', 'reverb']);
      const levelDb = treatment === 'quiet' ? -30 : -1 - Math.round(random() * 14);
      const progression = PROGRESSIONS[(gi + k) % PROGRESSIONS.length];
      clips.push({
        groove: g.groove, file: g.file, meter: g.meter, family: g.family, half,
        bpm, lengthS, loopBars, soundfont: soundfont.name, soundfontFile: soundfont.file,
        treatment, levelDb, progression,
      });
    }
  });
  for (const clip of clips) {
    // The first take keeps the names its cached clips were rendered under.
    if (take !== 1) clip.take = take;
    const recipe = JSON.stringify({ v: RECIPE_VERSION, ...clip });
    clip.id = `${clip.groove.toLowerCase()}-${String(clip.bpm).replace('.', '_')}-${createHash('sha1').update(recipe).digest('hex').slice(0, 8)}`;
    // The rate stays out of the name, and so out of the seed: the same notes at another rate.
    if (rate !== SAMPLE_RATE) clip.rate = rate;
  }
  return clips;
}

/** The rate a clip is rendered at. */
export function rateOf(clip) {
  return clip.rate ?? SAMPLE_RATE;
}

/** The take named on a command line ('1', '2', ...), or null when it names none. */
export function parseTake(text) {
  const take = Number(text);
  return Number.isInteger(take) && take >= 1 ? take : null;
}

export function run(command, args, cwd) {
  // sox repeatable (-R): its noise and the dither of every 16-bit file from fixed seeds; and
  // the generator's sets of names in one order.
  const fixed = command === 'sox' ? ['-R', ...args] : args;
  return new Promise((resolve, reject) => {
    const child = spawn(command, fixed, { cwd, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, PYTHONHASHSEED: '0' } });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`${command} ${args.join(' ')}: ${output.trim()}`))));
  });
}

// Silent bars after every clip, so one clip's release and reverb tails die away before the
// next begins.
const GAP_BARS = 2;

// Seconds of one bar, as the MIDI file times it: a whole number of microseconds per beat.
const barSeconds = (clip) => (clip.meter * Math.round(60e6 / clip.bpm)) / 1e6;

/**
 * The generator drops the fraction of a tempo (131.25 plays at 131), so the MIDI file's
 * tempo events are set to the clips' own tempos, in the order the song sets them: each event
 * holds a whole number of microseconds per beat, which barSeconds counts with. The generator
 * writes one event for every clip's tempo, in order, also where it repeats the last one, so
 * the song's n-th event belongs to its n-th clip (a 142 clip followed by a 142.5 one gave both
 * events to the first, and the 142.5 clip played at 142). Bytes that only look like an event,
 * with a tempo other than the next clip's, are left alone.
 */
export function exactTempos(midi, clips) {
  const out = Buffer.from(midi);
  let next = 0;
  for (let at = out.indexOf(TEMPO_EVENT); at >= 0; at = out.indexOf(TEMPO_EVENT, at + TEMPO_EVENT.length)) {
    if (next === clips.length) break;
    const plays = 60e6 / out.readUIntBE(at + TEMPO_EVENT.length, 3);
    if (Math.abs(Math.trunc(clips[next].bpm) - plays) > 0.01) continue;
    out.writeUIntBE(Math.round(60e6 / clips[next].bpm), at + TEMPO_EVENT.length, 3);
    next++;
  }
  if (next !== clips.length) throw new Error(`the song sets ${next} of its ${clips.length} clips' tempos`);
  return out;
}
const TEMPO_EVENT = Buffer.from([0xff, 0x51, 0x03]);

/**
 * The grooves vary their timing and levels at random: each clip draws from a seed made from
 * its own recipe, so it plays the same on every machine and every run.
 */
export function seedOf(clip) {
  const recipe = clip.id ?? JSON.stringify(clip);
  return Number.parseInt(createHash('sha1').update(recipe).digest('hex').slice(0, 7), 16);
}

/**
 * Clips as one song: each clip's groove and tempo for its bars, then a silent gap. Returns
 * the song's text and each clip's start in seconds.
 */
export function songOf(clips) {
  const lines = [];
  const starts = [];
  let t = 0;
  for (const clip of clips) {
    // Enough bars for the clip, plus one so no clip is cut at its last note's release.
    const bars = Math.ceil(clip.lengthS / barSeconds(clip)) + 1;
    starts.push(t);
    lines.push(`RndSeed ${seedOf(clip)}`, `Tempo ${clip.bpm}`, `Groove ${clip.groove}`);
    for (let i = 0; i < bars; i++) lines.push(clip.progression[i % clip.progression.length]);
    for (let i = 0; i < GAP_BARS; i++) lines.push('z!');
    t += (bars + GAP_BARS) * barSeconds(clip);
  }
  return { text: `${lines.join('\n')}\n`, starts };
}

async function cut(clip, start, song, dir, work) {
  // Exact loops are cut to the sample from the clip's first bar.
  const rate = rateOf(clip);
  const from = Math.round(start * rate);
  const samples = Math.round(clip.lengthS * rate);
  const effects = ['remix', '-', 'trim', `${from}s`, `${samples}s`];
  if (clip.treatment === 'reverb') effects.push('reverb', '70', '50', '100');
  effects.push('norm', String(clip.levelDb));
  const target = path.join(dir, `${clip.id}.wav`);
  const music = path.join(work, `${clip.id}.music.wav`);
  if (clip.treatment === 'noise') {
    const noise = path.join(work, `${clip.id}.noise.wav`);
    await run('sox', ['-n', '-r', String(rate), '-c', '1', noise, 'synth', `${samples}s`, 'pinknoise', 'vol', '0.12']);
    await run('sox', [song, '-b', '32', '-e', 'float', music, ...effects]);
    await run('sox', ['-m', music, noise, '-b', '16', '-t', 'wav', `${target}.part`]);
  } else {
    await run('sox', [song, '-b', '16', '-t', 'wav', `${target}.part`, ...effects]);
  }
  renameSync(`${target}.part`, target);
}

// Every clip is a song of its own. The generator gives a song's tracks their channels and
// draws their random timing in the order the song first used them, so a clip played after
// other clips has other notes than alone, and a cached clip would differ from a fresh render
// of its recipe. Loading the soundfont again for each clip costs under a second (2.5 s for the
// compressed one).
async function renderClip(clip, dir) {
  const work = path.join(dir, `.work-${clip.id}`);
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  try {
    const { text, starts } = songOf([clip]);
    writeFileSync(path.join(work, 'song.mma'), text);
    await run('mma', ['-m', '100000', '-f', 'song.mid', 'song.mma'], work);
    const midi = path.join(work, 'song.mid');
    writeFileSync(midi, exactTempos(readFileSync(midi), [clip]));
    // The synthesizer's own reverb and chorus stay off: they cost more than the notes, and
    // the reverb treatment adds a room where the recipe asks for one.
    await run('fluidsynth', ['-ni', '-q', '-R', '0', '-C', '0', '-F', 'song.wav', '-r', String(rateOf(clip)), '-g', '0.5',
      clip.soundfontFile, 'song.mid'], work);
    await cut(clip, starts[0], path.join(work, 'song.wav'), dir, work);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/**
 * Renders every missing clip of the plan into `dir`; writes and returns the manifest. A folder
 * keeps one rate: its cached clips would pass for clips of another.
 */
export async function renderCorpus(dir, jobs = 2, log = () => {}, clips = planCorpus()) {
  mkdirSync(dir, { recursive: true });
  const listed = path.join(dir, 'manifest.json');
  const heldRates = new Map(existsSync(listed) ? JSON.parse(readFileSync(listed, 'utf8')).map((h) => [h.id, rateOf(h)]) : []);
  for (const clip of clips) {
    const held = heldRates.get(clip.id) ?? rateOf(clip);
    if (held !== rateOf(clip)) throw new Error(`${dir} holds ${clip.id} at ${held} Hz, not ${rateOf(clip)} Hz: render into another folder`);
  }
  const missing = clips.filter((c) => !existsSync(path.join(dir, `${c.id}.wav`)));
  if (missing.length) log(`corpus: rendering ${missing.length} clips`);
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (next < missing.length) {
      await renderClip(missing[next++], dir);
      if (++done % 50 === 0 || done === missing.length) log(`corpus: ${done} of ${missing.length} clips rendered`);
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));
  const manifest = clips.map(({ soundfontFile, ...clip }) => ({ ...clip, path: path.join(dir, `${clip.id}.wav`) }));
  writeFileSync(listed, JSON.stringify(manifest, null, 1));
  return manifest;
}

// Short excerpts are what users often drop, and they hold few bars for the chords and the bass
// line to count: every clip of at least CUT_MIN_S is cut to `seconds` from CUT_FROM_S in,
// away from its first bar.
const CUT_FROM_S = 4;
const CUT_MIN_S = 20;

/** Cuts the long clips of a corpus's manifest into `dir` (those missing there); returns the cuts' manifest. */
export async function cutCorpus(manifest, dir, seconds, log = () => {}) {
  mkdirSync(dir, { recursive: true });
  const cuts = manifest.filter((clip) => clip.lengthS >= CUT_MIN_S).map((clip) => ({
    // The clip's first bar line lies CUT_FROM_S before the cut's start.
    clip, cut: { ...clip, lengthS: seconds, loopBars: null, barLineS: -CUT_FROM_S, path: path.join(dir, `${clip.id}-cut${seconds}.wav`) },
  }));
  const missing = cuts.filter(({ cut }) => !existsSync(cut.path));
  if (missing.length) log(`corpus: cutting ${missing.length} clips to ${seconds} s`);
  for (const { clip, cut } of missing) {
    await run('sox', [clip.path, `${cut.path}.part.wav`, 'trim', String(CUT_FROM_S), String(seconds)]);
    renameSync(`${cut.path}.part.wav`, cut.path);
  }
  return cuts.map(({ cut }) => cut);
}

// Loops are what producers drop most: exact loops of one, two and four bars, from LOOP_MIN_S to
// LOOP_MAX_S long, where the clip holds them. The corpus's are cut from the start of its clean
// 4/4 clips, every one of which starts on its first bar.
const LOOP_BARS = [1, 2, 4];
const LOOP_MIN_S = 2;
const LOOP_MAX_S = 12;
const CORPUS_LOOPS = {
  startBars: [0],
  fits: (clip) => clip.meter === 4 && !clip.loopBars && ['clean', 'quiet'].includes(clip.treatment),
};

/** Samples, at `rate`, of `bars` bars of 4/4 at `bpm`. */
export function loopSamples(bpm, bars, rate = SAMPLE_RATE) {
  return Math.round(((bars * 4 * 60) / bpm) * rate);
}

/**
 * The exact short loops of the clips of a manifest that `fits` accepts, each to be cut from the
 * bar line of each of `startBars` (its first bar is bar 0) into `dir`: `from` and `samples`.
 */
export function planLoops(manifest, dir, { startBars, fits } = CORPUS_LOOPS) {
  return manifest.filter(fits).flatMap((clip) => startBars.flatMap((startBar) => LOOP_BARS.map((bars) => {
    const rate = rateOf(clip);
    const from = loopSamples(clip.bpm, startBar, rate);
    const samples = loopSamples(clip.bpm, bars, rate);
    const lengthS = samples / rate;
    const holds = lengthS >= LOOP_MIN_S && lengthS <= LOOP_MAX_S && (from + samples) / rate <= clip.lengthS;
    const id = `${clip.id}${startBar ? `-at${startBar}` : ''}-${bars}bar`;
    return holds && { clip, from, samples, loop: { ...clip, id, lengthS, loopBars: bars, path: path.join(dir, `${id}.wav`) } };
  }))).filter(Boolean);
}

/** Cuts the exact short loops of a manifest (see planLoops) into `dir` (those missing there); returns their manifest. */
export async function loopCorpus(manifest, dir, log = () => {}, options = CORPUS_LOOPS) {
  mkdirSync(dir, { recursive: true });
  const loops = planLoops(manifest, dir, options);
  const missing = loops.filter(({ loop }) => !existsSync(loop.path));
  if (missing.length) log(`cutting ${missing.length} exact loops into ${dir}`);
  for (const { clip, from, samples, loop } of missing) {
    await run('sox', [clip.path, `${loop.path}.part.wav`, 'trim', `${from}s`, `${samples}s`]);
    renameSync(`${loop.path}.part.wav`, loop.path);
  }
  return loops.map(({ loop }) => loop);
}

// A band playing without a click lets its tempo breathe: it pushes into a chorus and settles
// back, a per cent or two either way over a phrase. Rendered grooves keep a perfect clock, so
// the long clips are played again with their tempo wandering along a sine (WANDER_PERIOD_S long)
// and labelled with their mean tempo.
const WANDER_PERIOD_S = 20;
const WANDER_MIN_S = 30;

/**
 * `samples` (at `rate`) played at a speed of 1 + share * sin(2 pi t / periodS), t the time in the
 * original, read between samples by linear interpolation; and the mean speed (the original's
 * length over the new one's), by which the tempo is multiplied.
 */
export function wanderingTempo(samples, rate, share, periodS = WANDER_PERIOD_S) {
  const n = samples.length;
  if (n < 2) return { samples: Float32Array.from(samples), speed: 1 };
  // Where each original sample lands, in samples of the new clock.
  const landing = new Float64Array(n);
  for (let i = 1; i < n; i++) {
    landing[i] = landing[i - 1] + 1 / (1 + share * Math.sin((2 * Math.PI * (i - 1)) / (rate * periodS)));
  }
  const out = new Float32Array(Math.floor(landing[n - 1]) + 1);
  let i = 0;
  for (let k = 0; k < out.length; k++) {
    while (i < n - 2 && landing[i + 1] <= k) i++;
    const frac = Math.min(1, (k - landing[i]) / (landing[i + 1] - landing[i]));
    out[k] = samples[i] * (1 - frac) + samples[i + 1] * frac;
  }
  return { samples: out, speed: (n - 1) / landing[n - 1] };
}

/**
 * Writes the audio file `from`, at `rate` and in mono, to `to` (sox's options for it before the
 * name) with its tempo wandering `percent` % either way (see wanderingTempo); returns the mean
 * speed.
 */
export function wanderFile(from, to, percent, options = [], rate = SAMPLE_RATE) {
  const raw = ['-t', 'raw', '-e', 'signed', '-b', '16', '-c', '1', '-r', String(rate)];
  const read = spawnSync('sox', [from, ...raw, '-'], { maxBuffer: 1 << 30 });
  if (read.status !== 0) throw new Error(`sox ${from}: ${read.stderr}`);
  const pcm = new Int16Array(read.stdout.buffer, read.stdout.byteOffset, read.stdout.length / 2);
  const { samples, speed } = wanderingTempo(Float32Array.from(pcm, (v) => v / 32768), rate, percent / 100);
  const out = Buffer.from(Int16Array.from(samples, (v) => Math.max(-32768, Math.min(32767, Math.round(v * 32768)))).buffer);
  const write = spawnSync('sox', [...raw, '-', ...options, to], { input: out });
  if (write.status !== 0) throw new Error(`sox ${to}: ${write.stderr}`);
  return speed;
}

/**
 * Plays the long clips of a manifest (those of WANDER_MIN_S and more that are no loop) with
 * their tempo wandering `percent` % either way (see wanderingTempo) into `dir` (those missing
 * there, each with its label beside it); returns their manifest.
 */
export async function wanderCorpus(manifest, dir, percent, log = () => {}) {
  mkdirSync(dir, { recursive: true });
  const clips = manifest.filter((clip) => clip.lengthS >= WANDER_MIN_S && !clip.loopBars).map((clip) => ({
    clip, path: path.join(dir, `${clip.id}-wander${percent}.wav`),
  }));
  const missing = clips.filter((c) => !existsSync(`${c.path}.json`));
  if (missing.length) log(`corpus: playing ${missing.length} clips with their tempo wandering ${percent} %`);
  for (const { clip, path: file } of missing) {
    const speed = wanderFile(clip.path, file, percent, [], rateOf(clip));
    writeFileSync(`${file}.json`, `${JSON.stringify({ bpm: clip.bpm * speed })}\n`);
  }
  return clips.map(({ clip, path: file }) => ({
    ...clip, ...JSON.parse(readFileSync(`${file}.json`, 'utf8')), path: file,
  }));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { values } = parseArgs({
    options: { out: { type: 'string' }, jobs: { type: 'string', default: '2' }, take: { type: 'string', default: '1' } },
  });
  const take = parseTake(values.take);
  if (!values.out || !take) {
    console.error('usage: node corpus.mjs --out DIR [--jobs N] [--take N]');
    process.exit(2);
  }
  const manifest = await renderCorpus(values.out, Number(values.jobs), console.log, planCorpus(take));
  console.log(`corpus: ${manifest.length} clips in ${values.out}`);
}
