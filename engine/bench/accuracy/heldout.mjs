// A second check of the tempo engine, on music that is not the accompaniment generator's
// grooves: pieces that Debian packages ship as MIDI files (game soundtracks, piano lessons),
// rendered with General MIDI soundfonts, and played recordings of songs that ship with a map
// of their beats. Nothing is tuned on this set: the corpus tunes the decision, and this set
// tells whether what was tuned carries over to music written by people for people.
//
// Electronic productions and drum machine songs come as the projects that two music programs
// ship as demos, rendered by the programs themselves and labelled with the project's tempo.
//
// The packages are downloaded, not installed, and unpacked into the output folder (the two
// programs that render the projects are installed with the project's other tools). Each piece
// is cut to its longest stretch at one tempo, and labelled with the tempo of its beat: the
// quarter note, or the dotted quarter in 6/8, 9/8 and 12/8.
//
// node heldout.mjs --out DIR [--jobs 2]
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { inflateSync } from 'node:zlib';

import { SOUNDFONTS as CORPUS_SOUNDFONTS, run, SAMPLE_RATE } from './corpus.mjs';

// The corpus's quick soundfonts.
const SOUNDFONTS = CORPUS_SOUNDFONTS.filter((s) => s.name !== 'musescore');
// Where each package keeps its music, and what kind it is.
const SOURCES = [
  { pkg: 'openttd-openmsx', family: 'openmsx', dir: 'usr/share/games/openttd/baseset/openmsx', kind: 'midi' },
  { pkg: 'simutrans-data', family: 'simutrans', dir: 'usr/share/games/simutrans/music', kind: 'midi' },
  { pkg: 'planetblupi-music-midi', family: 'planetblupi', dir: 'usr/share/planetblupi/music', kind: 'midi' },
  { pkg: 'freedink-data', family: 'freedink', dir: 'usr/share/games/dink/dink/Sound', kind: 'midi' },
  { pkg: 'pianobooster', family: 'pianobooster', dir: 'usr/share/doc/pianobooster/courses', kind: 'midi' },
  { pkg: 'fretsonfire-songs-sectoid', family: 'recording', dir: 'usr/share/games/fretsonfire/data/songs/sectoid', kind: 'recording' },
  { pkg: 'fretsonfire-songs-muldjord', family: 'recording', dir: 'usr/share/games/fretsonfire/data/songs/muldjord', kind: 'recording' },
  { pkg: 'lmms-common', family: 'lmms', dir: 'usr/share/lmms/projects/demos', kind: 'lmms' },
  { pkg: 'lmms-common', family: 'lmms', dir: 'usr/share/lmms/projects/shorties', kind: 'lmms' },
  { pkg: 'hydrogen-data', family: 'hydrogen', dir: 'usr/share/hydrogen/data/demo_songs', kind: 'hydrogen' },
];
// The kinds that are a program's project rather than a MIDI file, by their files' names; they
// render with the program.
const PROJECT_FILES = { lmms: /\.mmpz?$/, hydrogen: /\.h2song$/ };
// The projects are rendered from their first bar at one tempo, so whole bars cut from one of
// their bar lines are exact loops of music nothing is tuned on: from bars 8, 16 and 24, past the
// intros (see loopCorpus). Those in 4/4 only, which leaves out the drum machine's songs: they
// state no meter.
export const PROJECT_LOOPS = {
  startBars: [8, 16, 24],
  fits: (clip) => Object.hasOwn(PROJECT_FILES, clip.family) && clip.meter === '4/4',
};
// A stretch shorter than this is too short to call the piece's tempo; a longer one is cut.
const MIN_SECONDS = 20;
const MAX_SECONDS = 120;
// Tempo events closer than this (relative) to the stretch's first are the same tempo: played
// maps and hand-made files nudge the tempo by a fraction of a BPM.
const SAME_TEMPO = 0.005;
// A MIDI file whose notes keep to no grid of its beats (see gridAdherence) was played in
// without the file's tempo, so its tempo events are not the tempo heard: of the packages' files,
// six such hold 0.07-0.16, and the sequenced ones, humanised timing included, 0.24 and more.
const MIN_GRID_ADHERENCE = 0.2;
const RECIPE_VERSION = 1;

/** The tempo events, meters and length of a standard MIDI file, in ticks. */
export function midiTimeline(buf) {
  if (buf.toString('ascii', 0, 4) !== 'MThd') throw new Error('not a MIDI file');
  const division = buf.readInt16BE(12);
  if (division <= 0) throw new Error('SMPTE-timed MIDI files are not read');
  const tempos = [];
  const meters = [];
  const notes = [];
  let end = 0;
  let at = 8 + buf.readUInt32BE(4);
  while (at + 8 <= buf.length) {
    const size = buf.readUInt32BE(at + 4);
    const stop = Math.min(at + 8 + size, buf.length);
    if (buf.toString('ascii', at, at + 4) === 'MTrk') {
      let p = at + 8;
      let tick = 0;
      // The channel status that data bytes without one of their own repeat. Files from some
      // sequencers repeat it across meta and sysex events too, so those leave it alone.
      let running = 0;
      const varLen = () => {
        let v = 0;
        for (let i = 0; i < 4 && p < stop; i++) {
          const b = buf[p++];
          v = v * 128 + (b & 0x7f);
          if (!(b & 0x80)) break;
        }
        return v;
      };
      while (p < stop) {
        tick += varLen();
        const status = buf[p] & 0x80 ? buf[p++] : running;
        if (status === 0xff) {
          const type = buf[p++];
          const len = varLen();
          if (type === 0x51 && len === 3) tempos.push({ tick, usPerBeat: buf.readUIntBE(p, 3) });
          if (type === 0x58 && len >= 2) meters.push({ tick, numerator: buf[p], denominator: 2 ** buf[p + 1] });
          p += len;
        } else if (status === 0xf0 || status === 0xf7) {
          // Not `p += varLen()`: that adds to p as it was before the length was read.
          const len = varLen();
          p += len;
        } else if (status >= 0x80) {
          running = status;
          if ((status & 0xf0) === 0x90 && buf[p + 1] > 0) notes.push(tick);
          p += (status & 0xf0) === 0xc0 || (status & 0xf0) === 0xd0 ? 1 : 2;
        } else {
          throw new Error(`a data byte with no status before it at byte ${p}`);
        }
      }
      end = Math.max(end, tick);
    }
    at += 8 + size;
  }
  tempos.sort((a, b) => a.tick - b.tick);
  meters.sort((a, b) => a.tick - b.tick);
  notes.sort((a, b) => a - b);
  return { division, tempos, meters, notes, end };
}

/**
 * How closely a file's notes keep to a grid of its own beats, 0 to 1: the length of the mean
 * of their phases on the unit circle, on the grid of thirty-second notes or of triplet
 * sixteenths, whichever is the closer (a constant offset, as some sequencers add, keeps it at
 * 1). Notes played in without the file's tempo fall anywhere on either grid (about 0.1).
 */
export function gridAdherence({ division, notes }) {
  const onsets = [...new Set(notes)];
  if (!onsets.length) return 0;
  let best = 0;
  for (const step of [division / 8, division / 6]) {
    let x = 0;
    let y = 0;
    for (const tick of onsets) {
      const angle = (2 * Math.PI * (tick % step)) / step;
      x += Math.cos(angle);
      y += Math.sin(angle);
    }
    best = Math.max(best, Math.hypot(x, y) / onsets.length);
  }
  return best;
}

/** The longest stretch of a timeline at one tempo: its seconds and its tempo of the beat. */
export function steadiestStretch({ division, tempos, meters, end }) {
  // Until the first tempo event a MIDI file plays 120 BPM.
  const events = tempos.length && tempos[0].tick === 0 ? tempos : [{ tick: 0, usPerBeat: 500000 }, ...tempos];
  let best = null;
  let seconds = 0;
  let stretch = null;
  const close = (atSeconds) => {
    if (stretch && (!best || atSeconds - stretch.from > best.to - best.from)) best = { ...stretch, to: atSeconds };
  };
  events.forEach((e, i) => {
    const next = i + 1 < events.length ? events[i + 1].tick : end;
    if (!stretch || Math.abs(e.usPerBeat - stretch.usPerBeat) > SAME_TEMPO * stretch.usPerBeat) {
      close(seconds);
      stretch = { from: seconds, usPerBeat: e.usPerBeat, tick: e.tick, beats: 0 };
    }
    const span = Math.max(0, next - e.tick);
    stretch.beats += span / division;
    seconds += (span / division) * (e.usPerBeat / 1e6);
  });
  close(seconds);
  // The stretch's mean tempo: its beats over its seconds.
  const quarterBpm = (60 * best.beats) / (best.to - best.from);
  const meter = [...meters].reverse().find((m) => m.tick <= best.tick) ?? meters[0];
  const compound = meter && meter.denominator === 8 && [6, 9, 12].includes(meter.numerator);
  return { from: best.from, to: best.to, bpm: compound ? (quarterBpm * 2) / 3 : quarterBpm, meter: meter ? `${meter.numerator}/${meter.denominator}` : null };
}

/**
 * The tempo and meter of a music program's project: an LMMS project (XML, or compressed as
 * .mmpz: a 4-byte length, then zlib) or a Hydrogen song. Throws when the tempo changes in
 * the song, since one label would not hold for all of it.
 */
export function projectTempo(kind, buf) {
  if (kind === 'lmms') {
    const xml = buf.subarray(0, 5).toString('ascii') === '<?xml' ? buf.toString('utf8') : inflateSync(buf.subarray(4)).toString('utf8');
    const head = /<head\b[^>]*\bbpm="([\d.]+)"[^>]*>/.exec(xml);
    if (!head) throw new Error('no tempo in the project');
    // An automated tempo is saved as an element of its own, where automation can refer to it.
    if (/<bpm\b/.test(xml)) throw new Error('its tempo is automated');
    const numerator = /\btimesig_numerator="(\d+)"/.exec(head[0]);
    const denominator = /\btimesig_denominator="(\d+)"/.exec(head[0]);
    return { bpm: Number(head[1]), meter: numerator && denominator ? `${numerator[1]}/${denominator[1]}` : null };
  }
  const xml = buf.toString('utf8');
  const bpm = /<bpm>([\d.]+)<\/bpm>/.exec(xml);
  if (!bpm) throw new Error('no tempo in the song');
  if (/<newBPM>/.test(xml)) throw new Error('its tempo changes along the timeline');
  return { bpm: Number(bpm[1]), meter: null };
}

function fetchPackages(dir, log) {
  const debs = path.join(dir, 'debs');
  const root = path.join(dir, 'root');
  mkdirSync(debs, { recursive: true });
  for (const pkg of [...new Set(SOURCES.map((s) => s.pkg))]) {
    const stamp = path.join(root, `.${pkg}`);
    if (existsSync(stamp)) continue;
    log(`held-out set: fetching ${pkg}`);
    let got = spawnSync('apt-get', ['download', '-q', pkg], { cwd: debs, encoding: 'utf8' });
    if (got.status !== 0) {
      spawnSync('apt-get', ['update', '-q'], { stdio: 'ignore' });
      got = spawnSync('apt-get', ['download', '-q', pkg], { cwd: debs, encoding: 'utf8' });
    }
    if (got.status !== 0) throw new Error(`apt-get download ${pkg}: ${got.stderr.trim()}`);
    const deb = readdirSync(debs).find((f) => f.startsWith(`${pkg}_`) && f.endsWith('.deb'));
    const unpacked = spawnSync('dpkg-deb', ['-x', path.join(debs, deb), root], { encoding: 'utf8' });
    if (unpacked.status !== 0) throw new Error(`dpkg-deb -x ${deb}: ${unpacked.stderr.trim()}`);
    rmSync(path.join(debs, deb));
    writeFileSync(stamp, '');
  }
  return root;
}

const walk = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
  const full = path.join(dir, e.name);
  return e.isDirectory() ? walk(full) : [full];
});

/**
 * The songs among a source's files: each MIDI file for itself, or a recording's beat map
 * (notes.mid) with the stems beside it.
 */
function songsOf(kind, files) {
  const pattern = PROJECT_FILES[kind];
  if (pattern) {
    return files.filter((f) => pattern.test(f)).map((f) => ({ project: f, name: path.basename(f).replace(pattern, '') }));
  }
  if (kind === 'midi') {
    return files.filter((f) => /\.midi?$/i.test(f)).map((f) => ({ midi: f, name: path.basename(f).replace(/\.midi?$/i, '') }));
  }
  return files.filter((f) => path.basename(f) === 'notes.mid').map((f) => {
    const folder = path.dirname(f);
    const audio = readdirSync(folder).filter((a) => a.endsWith('.ogg')).sort().map((a) => path.join(folder, a));
    return { midi: f, name: path.basename(folder), audio };
  });
}

/** Every piece of the set with its label, before rendering. */
function planSet(root, log) {
  const pieces = [];
  let n = 0;
  for (const source of SOURCES) {
    const dir = path.join(root, source.dir);
    const identified = (clip, name) => {
      const relative = (f) => path.relative(root, f);
      const recipe = JSON.stringify({ v: RECIPE_VERSION, ...clip, source: relative(clip.source), audio: clip.audio?.map(relative) ?? null });
      return { ...clip, id: `${source.family}-${name.toLowerCase().replace(/[^a-z0-9]+/g, '_')}-${createHash('sha1').update(recipe).digest('hex').slice(0, 8)}` };
    };
    for (const song of songsOf(source.kind, walk(dir).sort())) {
      if (song.project) {
        let tempo;
        try {
          tempo = projectTempo(source.kind, readFileSync(song.project));
        } catch (e) {
          log(`held-out set: ${path.relative(root, song.project)} left out: ${e.message}`);
          continue;
        }
        // Its length is known once rendered: the cut takes up to MAX_SECONDS from the start.
        pieces.push(identified({
          groove: song.name, family: source.family, half: 'held-out', bpm: tempo.bpm, meter: tempo.meter, lengthS: MAX_SECONDS,
          loopBars: null, soundfont: source.kind, treatment: 'clean', fromS: 0, source: song.project, audio: null, program: source.kind,
        }, song.name));
        continue;
      }
      let timeline;
      try {
        timeline = midiTimeline(readFileSync(song.midi));
      } catch (e) {
        log(`held-out set: ${path.relative(root, song.midi)} left out: ${e.message}`);
        continue;
      }
      const stretch = steadiestStretch(timeline);
      if (stretch.to - stretch.from < MIN_SECONDS) continue;
      const soundfont = song.audio ? null : SOUNDFONTS[n++ % SOUNDFONTS.length];
      // A recording's beat map is a chart of the beats, not a performance. (Left out after its
      // soundfont is drawn, so that the other pieces keep theirs.)
      if (source.kind === 'midi' && gridAdherence(timeline) < MIN_GRID_ADHERENCE) {
        log(`held-out set: ${path.relative(root, song.midi)} left out: its notes keep to no grid of its tempo`);
        continue;
      }
      const lengthS = Math.min(MAX_SECONDS, stretch.to - stretch.from);
      pieces.push(identified({
        groove: song.name, family: source.family, half: 'held-out', bpm: Math.round(stretch.bpm * 1000) / 1000,
        meter: stretch.meter, lengthS, loopBars: null, soundfont: soundfont ? soundfont.name : 'recording', treatment: 'clean',
        fromS: stretch.from, source: song.midi, audio: song.audio ?? null, soundfontFile: soundfont?.file ?? null,
      }, song.name));
    }
  }
  return pieces;
}

async function renderPiece(clip, dir) {
  const target = path.join(dir, `${clip.id}.wav`);
  const whole = path.join(dir, `${clip.id}.whole.wav`);
  try {
    if (clip.program === 'lmms') {
      // The program refuses root unless told; its window system is not needed to render.
      await run('env', ['QT_QPA_PLATFORM=offscreen', 'lmms', '--allowroot', 'render', clip.source, '-o', whole, '-f', 'wav']);
    } else if (clip.program === 'hydrogen') {
      await run('h2cli', ['-s', clip.source, '-o', whole]);
    } else if (clip.audio) {
      await run('sox', clip.audio.length > 1 ? ['-m', ...clip.audio, whole] : [clip.audio[0], whole]);
    } else {
      await run('fluidsynth', ['-ni', '-q', '-R', '0', '-C', '0', '-F', whole, '-r', String(SAMPLE_RATE), '-g', '0.5', clip.soundfontFile, clip.source]);
    }
    await run('sox', [whole, '-b', '16', '-t', 'wav', `${target}.part`, 'remix', '-', 'rate', String(SAMPLE_RATE),
      'trim', String(clip.fromS), String(clip.lengthS), 'norm', '-1']);
    renameSync(`${target}.part`, target);
  } finally {
    rmSync(whole, { force: true });
  }
}

/** Fetches and renders every missing piece into `dir`; writes and returns the manifest. */
export async function renderHeldout(dir, jobs = 2, log = () => {}) {
  mkdirSync(dir, { recursive: true });
  const pieces = planSet(fetchPackages(dir, log), log);
  const missing = pieces.filter((c) => !existsSync(path.join(dir, `${c.id}.wav`)));
  if (missing.length) log(`held-out set: rendering ${missing.length} pieces`);
  let next = 0;
  const worker = async () => {
    while (next < missing.length) await renderPiece(missing[next++], dir);
  };
  await Promise.all(Array.from({ length: jobs }, worker));
  // The synthesizer stops where the notes do, which may be well before a file's last event:
  // a cut that holds less than MIN_SECONDS of music is left out.
  const manifest = pieces
    .map(({ soundfontFile, audio, source, program, ...clip }) => {
      const file = path.join(dir, `${clip.id}.wav`);
      const seconds = Number(spawnSync('soxi', ['-D', file], { encoding: 'utf8' }).stdout);
      return { ...clip, lengthS: seconds, path: file };
    })
    .filter((clip) => {
      if (clip.lengthS >= MIN_SECONDS) return true;
      log(`held-out set: ${clip.id} left out: its cut holds ${clip.lengthS.toFixed(1)} s of music`);
      return false;
    });
  writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(manifest, null, 1));
  return manifest;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { values } = parseArgs({ options: { out: { type: 'string' }, jobs: { type: 'string', default: '2' } } });
  if (!values.out) {
    console.error('usage: node heldout.mjs --out DIR [--jobs N]');
    process.exit(2);
  }
  const manifest = await renderHeldout(values.out, Number(values.jobs), console.log);
  console.log(`held-out set: ${manifest.length} pieces in ${values.out}`);
}
