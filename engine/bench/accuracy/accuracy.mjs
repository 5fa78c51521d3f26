// Accuracy of the tempo engine on the rendered corpus (corpus.mjs) or on the held-out set
// (heldout.mjs), for the command-line tool and for the WebAssembly engine as the app runs it:
// Acc1 (within 4 % of the true tempo) with its 95 % interval, Acc2 (also at x2, /2, x3, /3),
// the metric-level errors by tempo band, results by family and by corpus half, refusals,
// whole-bar loop exactness, how often each confidence word is right, where a wrong answer's
// alternatives offer the true tempo, where the beat grid of the right answers lies on clips whose
// bar lines are known (on the beats, and its bar lines on the bars), and the time per clip.
// Fails when the two engines disagree.
//
// node accuracy.mjs --corpus DIR|--held-out DIR --cli TOLVANE-BPM --wasm ENGINE.wasm [--only cli|wasm] [--list]
//   [--partial: the corpus's clips rendered so far] [--take N: the corpus's Nth take, see corpus.mjs]
//   [--rate HZ: the corpus rendered at HZ (22050 by default), as music files come; its folder keeps that rate]
//   [--cuts S: the corpus's clips cut to S seconds, in DIR-cutS; see cutCorpus]
//   [--loops: exact short loops cut from the corpus's clips or the held-out set's projects, in DIR-loops;
//    see loopCorpus]
//   [--wander P: the corpus's long clips with their tempo wandering P % either way, in DIR-wanderP;
//    see wanderCorpus]
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { isDeepStrictEqual, parseArgs } from 'node:util';

import { buildWorkerBlock } from '../../../ui/detect/engine/block.mjs';
import { inlineEngine } from '../../../ui/detect/engine/tests/fixtures.mjs';
import { cutCorpus, loopCorpus, parseTake, planCorpus, renderCorpus, SAMPLE_RATE, wanderCorpus } from './corpus.mjs';
import { PROJECT_LOOPS, renderHeldout } from './heldout.mjs';

// Confidence words as the app and the command-line tool show them.
const HIGH = 0.7;
const MEDIUM = 0.45;
const TOLERANCE = 0.04;
// An exact loop's answer must be this close to its true tempo.
const LOOP_EXACT_BPM = 0.02;

/** Mono samples of a 16-bit or 32-bit float PCM WAV file, mixed as the decoders mix them. */
export function readWav(file) {
  const buf = readFileSync(file);
  if (buf.toString('ascii', 0, 4) !== 'RIFF' || buf.toString('ascii', 8, 12) !== 'WAVE') throw new Error(`${file}: not a WAV file`);
  let offset = 12;
  let format = null;
  while (offset + 8 <= buf.length) {
    const id = buf.toString('ascii', offset, offset + 4);
    const size = buf.readUInt32LE(offset + 4);
    const body = offset + 8;
    if (id === 'fmt ') {
      format = { code: buf.readUInt16LE(body), channels: buf.readUInt16LE(body + 2), rate: buf.readUInt32LE(body + 4), bits: buf.readUInt16LE(body + 14) };
      if (format.code === 0xfffe) format.code = buf.readUInt16LE(body + 24);
    } else if (id === 'data') {
      if (!format) throw new Error(`${file}: data before format`);
      const { code, channels, rate, bits } = format;
      const frames = Math.floor(size / (channels * bits / 8));
      const out = new Float32Array(frames);
      for (let f = 0; f < frames; f++) {
        let sum = 0;
        for (let c = 0; c < channels; c++) {
          const at = body + (f * channels + c) * (bits / 8);
          sum += code === 3 && bits === 32 ? buf.readFloatLE(at) : code === 1 && bits === 16 ? buf.readInt16LE(at) / 32768 : NaN;
        }
        out[f] = channels > 1 ? sum / channels : sum;
      }
      if (Number.isNaN(out[0])) throw new Error(`${file}: only 16-bit PCM and 32-bit float are read`);
      return { samples: out, sampleRate: rate };
    }
    offset = body + size + (size & 1);
  }
  throw new Error(`${file}: no audio data`);
}

const RELATED = [
  ['x1', 1], ['x1/2', 0.5], ['x2', 2], ['x1/3', 1 / 3], ['x3', 3], ['x2/3', 2 / 3], ['x3/2', 1.5],
];
/** The metric relation of an answer to the true tempo, or 'other' / 'refused'. */
function relation(bpm, truth) {
  if (bpm == null) return 'refused';
  const hit = RELATED.find(([, ratio]) => Math.abs(bpm - truth * ratio) <= TOLERANCE * truth * ratio);
  return hit ? hit[0] : 'other';
}
const acc1 = (r) => r.relation === 'x1';
const acc2 = (r) => ['x1', 'x1/2', 'x2', 'x1/3', 'x3'].includes(r.relation);
const word = (c) => (c >= HIGH ? 'High' : c >= MEDIUM ? 'Medium' : 'Low');
const band = (bpm) => (bpm < 100 ? '< 100' : bpm < 140 ? '100-139' : '>= 140');
const pct = (n, d) => (d ? `${((100 * n) / d).toFixed(1)} %` : '-');

/** The 95 % Wilson interval of a share of k in n, in percent. */
export function shareInterval(k, n) {
  const z = 1.96;
  const p = k / n;
  const middle = (p + (z * z) / (2 * n)) / (1 + (z * z) / n);
  const half = (z * Math.sqrt((p * (1 - p)) / n + (z * z) / (4 * n * n))) / (1 + (z * z) / n);
  return [Math.max(0, 100 * (middle - half)), Math.min(100, 100 * (middle + half))];
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

function table(title, header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  return [`\n${title}`, line(header), ...rows.map(line)].join('\n');
}

/** Two answers alike in everything, their numbers to within 1e-12 of their size. */
function sameAnswer(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return a === b || Math.abs(a - b) <= 1e-12 * Math.max(Math.abs(a), Math.abs(b));
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => sameAnswer(v, b[i]));
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => sameAnswer(a[k], b[k]));
  }
  return a === b;
}

/** Whether the answer is `level` times the true tempo, exact to LOOP_EXACT_BPM at the true tempo. */
function exactAt(result, level) {
  return result.bpm != null && Math.abs(result.bpm / level - result.clip.bpm) <= LOOP_EXACT_BPM;
}

/** The full report of one engine's results over the manifest. */
export function report(name, results) {
  const out = [];
  const n = results.length;
  const refused = results.filter((r) => r.bpm == null);
  out.push(`\n=== ${name}: ${n} clips ===`);
  const right = results.filter(acc1);
  out.push(`Acc1 ${pct(right.length, n)}   Acc2 ${pct(results.filter(acc2).length, n)}   refusals ${refused.length}`);
  // A change of a few clips is within what chance gives: another draw of as many clips, or
  // the same recipes played with other random timing, moves Acc1 by a point or two.
  if (n) {
    const [lo, hi] = shareInterval(right.length, n);
    out.push(`  Acc1 95 % interval for ${n} clips: ${lo.toFixed(1)}-${hi.toFixed(1)} %`);
  }
  for (const half of ['tune', 'check']) {
    const part = results.filter((r) => r.clip.half === half);
    if (!part.length) continue;
    out.push(`  ${half} half (${part.length} clips): Acc1 ${pct(part.filter(acc1).length, part.length)}  Acc2 ${pct(part.filter(acc2).length, part.length)}`);
  }
  // Acc1 forgives 4 %, but a beat grid 1 % off drifts a whole beat from the music in 100 beats.
  const spread = [0, 0, 0, 0];
  for (const r of right) {
    const off = Math.abs(r.bpm / r.clip.bpm - 1) * 100;
    spread[[0.1, 0.5, 1, Infinity].findIndex((limit) => off <= limit)] += 1;
  }
  out.push(`  right answers off the true tempo by <= 0.1 %: ${spread[0]}, 0.1-0.5 %: ${spread[1]}, 0.5-1 %: ${spread[2]}, over 1 %: ${spread[3]}`);
  const relations = ['x1', 'x1/2', 'x2', 'x2/3', 'x3/2', 'x1/3', 'x3', 'other', 'refused'];
  out.push(table('Answers by tempo band (relation of the answer to the true tempo)', ['band', 'clips', 'Acc1', 'Acc2', ...relations],
    ['< 100', '100-139', '>= 140'].map((b) => {
      const part = results.filter((r) => band(r.clip.bpm) === b);
      return [b, part.length, pct(part.filter(acc1).length, part.length), pct(part.filter(acc2).length, part.length),
        ...relations.map((rel) => part.filter((r) => r.relation === rel).length)];
    })));
  const families = [...new Set(results.map((r) => r.clip.family))].sort();
  out.push(table('By family', ['family', 'clips', 'Acc1', 'Acc2', 'half', 'double', 'refused'], families.map((f) => {
    const part = results.filter((r) => r.clip.family === f);
    return [f, part.length, pct(part.filter(acc1).length, part.length), pct(part.filter(acc2).length, part.length),
      part.filter((r) => r.relation === 'x1/2').length, part.filter((r) => r.relation === 'x2').length,
      part.filter((r) => r.bpm == null).length];
  })));
  const soundfonts = [...new Set(results.map((r) => r.clip.soundfont))].sort();
  const treatments = [...new Set(results.map((r) => r.clip.treatment))].sort();
  out.push(table('By soundfont and treatment', ['kind', 'clips', 'Acc1', 'Acc2'], [
    ...soundfonts.map((s) => results.filter((r) => r.clip.soundfont === s)).map((p) => [p[0].clip.soundfont, p.length, pct(p.filter(acc1).length, p.length), pct(p.filter(acc2).length, p.length)]),
    ...treatments.map((t) => results.filter((r) => r.clip.treatment === t)).map((p) => [p[0].clip.treatment, p.length, pct(p.filter(acc1).length, p.length), pct(p.filter(acc2).length, p.length)]),
  ]));
  const loops = results.filter((r) => r.clip.loopBars);
  const barCounts = [...new Set(loops.map((r) => r.clip.loopBars))].sort((a, b) => a - b);
  const loopRows = [
    ['whole tempos', (r) => Number.isInteger(r.clip.bpm)], ['fractional tempos', (r) => !Number.isInteger(r.clip.bpm)],
    ...barCounts.map((bars) => [`${bars} bar${bars === 1 ? '' : 's'}`, (r) => r.clip.loopBars === bars]),
  ].map(([label, test]) => {
    const part = loops.filter(test);
    return [label, part.length, part.filter((r) => exactAt(r, 1)).length,
      part.filter((r) => exactAt(r, 0.5) || exactAt(r, 2)).length, part.filter((r) => r.snapped).length, part.filter(acc1).length];
  }).filter(([, clips]) => clips > 0);
  // An answer at half or twice a loop's tempo is a wrong level, yet ÷2 or ×2 in the panel
  // still leads to the exact tempo: the columns keep the two faults apart.
  if (loops.length) out.push(table(`Exact whole-bar loops (exact = within ${LOOP_EXACT_BPM} BPM)`, ['loops at', 'clips', 'exact', 'exact x1/2 or x2', 'snapped', 'Acc1'], loopRows));
  const answered = results.filter((r) => r.bpm != null);
  const wrong = answered.filter((r) => !acc1(r));
  out.push(table('Confidence (share of answers right at Acc1)', ['word', 'answers', 'right', 'share right', 'share of all wrong'], ['High', 'Medium', 'Low'].map((w) => {
    const part = answered.filter((r) => word(r.confidence) === w);
    const right = part.filter(acc1).length;
    return [w, part.length, right, pct(right, part.length), pct(part.length - right, wrong.length)];
  })));
  // The panel lists the alternatives under a wrong answer: the true tempo first there is one
  // glance away; for a loop, exact to LOOP_EXACT_BPM is what a producer types in.
  const offered = (r) => r.alternatives.findIndex((a) => Math.abs(a / r.clip.bpm - 1) <= TOLERANCE);
  const wrongLoops = wrong.filter((r) => r.clip.loopBars);
  out.push(`\nWrong answers whose true tempo is an alternative: first ${wrong.filter((r) => offered(r) === 0).length}, ` +
    `later ${wrong.filter((r) => offered(r) > 0).length}, not offered ${wrong.filter((r) => offered(r) < 0).length}` +
    (wrongLoops.length ? `; loops offered it exactly: ${wrongLoops.filter((r) => r.alternatives.some((a) => Math.abs(a - r.clip.bpm) <= LOOP_EXACT_BPM)).length} of ${wrongLoops.length}` : ''));
  // Where a clip's bar lines are known (barLineS: the time of one, in the clip's seconds), the
  // grid's beat nearest it should lie on it and begin a bar: the waveform's beat and bar lines
  // are drawn from the beat offset and downbeat.
  const gridded = right.filter((r) => typeof r.clip.barLineS === 'number');
  if (gridded.length) {
    const offsets = gridded.map((r) => {
      const period = 60 / r.bpm;
      const nearest = Math.round((r.clip.barLineS - r.beatOffset) / period);
      const off = r.beatOffset + nearest * period - r.clip.barLineS;
      return { r, nearest, beats: off / period, ms: off * 1000 };
    });
    const onBeat = offsets.filter((o) => Math.abs(o.beats) <= 1 / 8);
    const inFour = onBeat.filter((o) => [4, '4/4'].includes(o.r.clip.meter));
    const onBar = inFour.filter((o) => (((o.nearest - o.r.downbeat) % 4) + 4) % 4 === 0);
    out.push(`\nBeat grid of the right answers on clips whose bar lines are known: ${gridded.length} answers` +
      `\n  the grid within 1/8 beat of the beats ${onBeat.length} (${pct(onBeat.length, gridded.length)}), ` +
      `half a beat off ${offsets.filter((o) => Math.abs(o.beats) >= 3 / 8).length}; ` +
      `median distance ${median(offsets.map((o) => Math.abs(o.ms))).toFixed(1)} ms` +
      `\n  bar lines on the bars (4/4, grid on the beats): ${onBar.length} of ${inFour.length} (${pct(onBar.length, inFour.length)})`);
  }
  const times = results.map((r) => r.ms);
  out.push(`\nTime per clip: median ${median(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms, total ${(times.reduce((a, b) => a + b, 0) / 1000).toFixed(1)} s`);
  return out.join('\n');
}

function runCli(cli, clips) {
  return clips.map((clip) => {
    const t0 = performance.now();
    const run = spawnSync(cli, ['--json', clip.path], { encoding: 'utf8' });
    const ms = performance.now() - t0;
    const line = JSON.parse(run.stdout.trim().split('\n')[0] || '{}');
    if (run.status !== 0 && !line.error) throw new Error(`tolvane-bpm failed on ${clip.path}: ${run.stderr}`);
    return { clip, ms, answer: line.error ? { error: line.error } : pickAnswer(line) };
  });
}

function pickAnswer({ bpm, beatOffset, downbeat, confidence, snapped, alternatives }) {
  return { bpm, beatOffset, downbeat, confidence, snapped, alternatives };
}

async function runWasm(wasm, clips) {
  const engine = inlineEngine(await buildWorkerBlock(wasm));
  engine.send({ ping: true });
  return clips.map((clip) => {
    const { samples, sampleRate } = readWav(clip.path);
    const t0 = performance.now();
    const [reply] = engine.send({ samples, sampleRate, duration: samples.length / sampleRate });
    const ms = performance.now() - t0;
    return { clip, ms, answer: reply.ok ? pickAnswer(reply.result) : { error: reply.error } };
  });
}

function scored(runs) {
  return runs.map(({ clip, ms, answer }) => ({
    clip, ms, bpm: answer.error ? null : answer.bpm, beatOffset: answer.beatOffset, downbeat: answer.downbeat,
    confidence: answer.confidence ?? 0, snapped: answer.snapped ?? null,
    alternatives: answer.alternatives ?? [], error: answer.error ?? null, relation: relation(answer.error ? null : answer.bpm, clip.bpm),
  }));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { values } = parseArgs({
    options: { corpus: { type: 'string' }, 'held-out': { type: 'string' }, cli: { type: 'string' }, wasm: { type: 'string' }, only: { type: 'string' }, list: { type: 'boolean' }, partial: { type: 'boolean' }, take: { type: 'string', default: '1' }, rate: { type: 'string' }, cuts: { type: 'string' }, loops: { type: 'boolean' }, wander: { type: 'string' } },
  });
  const take = parseTake(values.take);
  const rate = values.rate === undefined ? SAMPLE_RATE : Number(values.rate);
  const cutS = values.cuts === undefined ? null : Number(values.cuts);
  const wanderPct = values.wander === undefined ? null : Number(values.wander);
  if (!(values.corpus || values['held-out']) || !values.cli || !values.wasm || !take || (cutS !== null && !(cutS > 0))
    || (wanderPct !== null && !(wanderPct > 0 && wanderPct < 50))
    || !(Number.isInteger(rate) && rate >= 8000 && rate <= 192000) || (values['held-out'] && rate !== SAMPLE_RATE)) {
    console.error('usage: node accuracy.mjs --corpus DIR|--held-out DIR --cli TOLVANE-BPM --wasm ENGINE.wasm [--take N] [--rate HZ] [--cuts S | --loops | --wander P] [--only cli|wasm] [--list]');
    process.exit(2);
  }
  let clips;
  if (values['held-out']) {
    clips = await renderHeldout(values['held-out'], 2, console.log);
  } else if (values.partial) {
    // The clips rendered so far, without rendering.
    clips = planCorpus(take, rate).map((c) => ({ ...c, path: path.join(values.corpus, `${c.id}.wav`) })).filter((c) => existsSync(c.path));
  } else {
    clips = await renderCorpus(values.corpus, 2, console.log, planCorpus(take, rate));
  }
  const cutting = cutS !== null && values.corpus;
  const looping = values.loops && !cutting;
  const wandering = wanderPct !== null && values.corpus && !cutting && !looping;
  if (wandering) clips = await wanderCorpus(clips, `${path.resolve(values.corpus)}-wander${wanderPct}`, wanderPct, console.log);
  if (cutting) clips = await cutCorpus(clips, `${path.resolve(values.corpus)}-cut${cutS}`, cutS, console.log);
  if (looping) {
    const heldOut = Boolean(values['held-out']);
    const from = path.resolve(heldOut ? values['held-out'] : values.corpus);
    clips = await loopCorpus(clips, `${from}-loops`, console.log, heldOut ? PROJECT_LOOPS : undefined);
  }
  // The corpus's clips and every loop start on a bar line, and so does a held-out piece played
  // from its start (a cut of the corpus knows its own, see cutCorpus); a wandering clip's time
  // keeps no grid.
  if (!cutting && !wandering) clips = clips.map((c) => ({ ...c, barLineS: (c.fromS ?? 0) === 0 ? 0 : null }));
  const suffix = (rate !== SAMPLE_RATE ? `, rendered at ${rate} Hz` : '') + (cutting ? `, cut to ${cutS} s`
    : looping ? ', exact loops of 1, 2 and 4 bars' : wandering ? `, tempo wandering ${wanderPct} % either way` : '');
  const runs = {};
  if (values.only !== 'wasm') runs.cli = runCli(values.cli, clips);
  if (values.only !== 'cli') runs.wasm = await runWasm(values.wasm, clips);
  for (const [name, r] of Object.entries(runs)) console.log(report((name === 'cli' ? 'tolvane-bpm (native)' : 'WebAssembly engine (node, inline)') + suffix, scored(r)));
  if (values.list) {
    for (const r of scored(runs.cli ?? runs.wasm)) {
      console.log(`${r.relation.padEnd(8)} ${String(r.clip.bpm).padStart(8)} -> ${String(r.bpm ?? r.error).padEnd(10)} conf ${r.confidence.toFixed(2)} ${r.clip.family} ${r.clip.groove} ${r.clip.soundfont} ${r.clip.treatment} ${r.clip.lengthS.toFixed(1)}s ${r.clip.id}`);
    }
  }
  if (runs.cli && runs.wasm) {
    // The two builds' maths libraries may round a logarithm or a cosine differently in the
    // last bit, which moves a figure in its 15th or 16th digit; any other difference counts.
    const pairs = runs.cli.map((native, i) => ({ id: native.clip.id, native: native.answer, wasm: runs.wasm[i].answer }));
    const unequal = pairs.filter((p) => !isDeepStrictEqual(p.native, p.wasm));
    const differing = unequal.filter((p) => !sameAnswer(p.native, p.wasm));
    const lastDigits = unequal.length - differing.length;
    console.log(`\nnative vs WebAssembly: ${differing.length ? `${differing.length} clips DIFFER` : `identical on all ${clips.length} clips`}` +
      (lastDigits ? ` (${lastDigits} of them in a figure's last digits only)` : ''));
    for (const p of differing.slice(0, 5)) {
      console.log(`  ${p.id}: native ${JSON.stringify(p.native)}\n    WebAssembly ${JSON.stringify(p.wasm)}`);
    }
    process.exitCode = differing.length ? 1 : 0;
  }
}
