// Prints how long tempo detection takes from a picked or dropped file to the
// shown answer, in chromium and in the real app window under Xvfb, split into
// reading, decoding, mono mix and peaks, the engine and drawing; the longest
// stretch the page's thread was held meanwhile; where the preview's buffer is
// still filling after the answer, how long that took and the longest hold in
// it; and the memory of the page with its workers over ten files in a row and
// for an hour-long file (once the preview's buffer is full).
//
//   TOLVANE_BUILD=build node tests/e2e/detect.bench.mjs [--runs N] [--only chromium|app]
//       [--documents a.html,b.html] [--hosts a,b] [--no-hour] [--no-memory]
//
// Several documents or hosts are measured in turn, run by run, so that a
// before/after comparison sees the same machine load.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { openApp } from './harness.mjs';
import { convert, writeDrumLoop } from './drumloop.mjs';
import { compileDragSource, dragOnto, dropZoneCentres, startDragSource } from '../host/drag.mjs';
import { startHost, startX, waitFor } from '../host/xsession.mjs';

const BUILD = process.env.TOLVANE_BUILD ?? new URL('../../build', import.meta.url).pathname;
const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    only: { type: 'string', default: '' },
    documents: { type: 'string', default: process.env.TOLVANE_DOCUMENT ?? join(BUILD, 'ui', 'index.html') },
    hosts: { type: 'string', default: process.env.TOLVANE_HOST ?? join(BUILD, 'host', 'tolvane-calculator') },
    'no-hour': { type: 'boolean', default: false },
    'no-memory': { type: 'boolean', default: false },
  },
});
const RUNS = Number(values.runs);
const USER_PAUSE_MS = 2000;
const MEMORY_FILES = 10;
const median = (xs) => {
  const v = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

/** Page-side marks that work on any build: file chosen, decoder called and done, request, answer shown. */
function instrument() {
  const T = (window.__bench = { marks: {}, tasks: [] });
  const mark = (name) => {
    T.marks[name] ??= performance.now();
  };
  T.reset = () => {
    T.marks = {};
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) T.tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener('change', () => mark('picked'), true);
  const decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function (bytes, ...rest) {
    mark('decodeStart');
    const done = decode.call(this, bytes, ...rest);
    done.then(() => mark('decoded'), () => mark('decoded'));
    return done;
  };
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, transfer) {
    if (message && message.samples && message.duration > 0) mark('request');
    return post.call(this, message, transfer);
  };
  const info = console.info;
  console.info = (...args) => {
    const text = String(args[0]);
    if (text.startsWith('tolvane: detected')) mark('shown');
    if (text.startsWith('tolvane: detection times')) T.times = JSON.parse(args[1]);
    if (text.startsWith('tolvane: preview times')) {
      mark('previewReady');
      T.preview = JSON.parse(args[1]);
    }
    info.apply(console, args);
  };
}

/**
 * One row from the page's own report where the build prints one, else from the
 * instrument's marks (older builds): phases in ms from the file's arrival.
 */
function rowOf(times, marks, longestTask, preview = null) {
  if (times) {
    return {
      read: times.read, decode: times.decoded - times.read, mix: times.mixed - times.decoded,
      // From the mixed samples to the answer, a wait for the engine's start included.
      engine: times.answered - times.mixed,
      draw: times.shown - times.answered, total: times.shown, longestTask, longestGap: times.longestGapMs,
      previewMs: preview?.previewReady ?? NaN, previewGap: preview?.longestGapMs ?? NaN,
    };
  }
  if (!marks) return { total: NaN };
  const at = (n) => (marks[n] ?? NaN) - marks.picked;
  return {
    read: at('decodeStart'), decode: at('decoded') - at('decodeStart'), mix: at('request') - at('decoded'),
    engine: NaN, draw: NaN, engineDraw: at('shown') - at('request'), total: at('shown'), longestTask, longestGap: NaN,
  };
}

/** Whether a build reports its preview's buffer after the answer (then the runs wait for it). */
const reportsPreview = (document) => existsSync(document) && readFileSync(document, 'utf8').includes('tolvane: preview times');

async function chromiumRun(app, path) {
  await app.page.evaluate(() => {
    window.__bench.reset();
    window.__bench.times = null;
    window.__bench.preview = null;
  });
  await app.page.setInputFiles('#t-file', path);
  await app.page.waitForFunction(() => window.__bench.marks.shown !== undefined, null, { timeout: 600000 });
  if (app.reportsPreview) {
    await app.page.waitForFunction(() => window.__bench.marks.previewReady !== undefined, null, { timeout: 600000 });
  }
  const got = await app.page.evaluate(() => {
    const T = window.__bench;
    const during = T.tasks.filter(([s]) => s >= T.marks.picked && s <= T.marks.shown);
    return {
      marks: T.marks, times: T.times, preview: T.preview, det: document.getElementById('t-det').textContent,
      longestTask: Math.max(0, ...during.map(([, d]) => d)),
    };
  });
  return { ...rowOf(got.times, got.marks, got.longestTask, got.preview), bpm: got.det };
}

/** Resident and peak memory (kB) of a process and its descendants whose command line matches. */
function processMemory(rootPid, match = () => true) {
  const read = (p, f) => {
    try {
      return readFileSync(`/proc/${p}/${f}`, 'utf8');
    } catch {
      return '';
    }
  };
  const kids = (p) => {
    try {
      return execFileSync('pgrep', ['-P', String(p)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  let rss = 0;
  let peak = 0;
  const walk = (p) => {
    for (const c of kids(p)) {
      if (match(read(c, 'cmdline').replace(/\0/g, ' '))) {
        const status = read(c, 'status');
        rss += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
        peak += Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
      }
      walk(c);
    }
  };
  walk(rootPid);
  return { rssMb: rss / 1024, peakMb: peak / 1024 };
}

/** The chromium browser process of a profile. */
function chromiumPid(profile) {
  const out = execFileSync('pgrep', ['-f', '--', `--user-data-dir=${profile}`], { encoding: 'utf8' }).trim().split('\n');
  return out.find((p) => !/--type=/.test(readFileSync(`/proc/${p}/cmdline`, 'utf8')));
}
const RENDERER = (cmd) => cmd.includes('--type=renderer');
const WEB_PROCESS = (cmd) => cmd.includes('WebKitWebProcess');

async function withChromium(document, body) {
  const app = await openApp({ initScript: instrument, document });
  app.reportsPreview = reportsPreview(document);
  // No one drops a file within a moment of the page's opening.
  await sleep(USER_PAUSE_MS);
  try {
    return await body(app);
  } finally {
    await app.close();
  }
}

/** The app window under Xvfb: drops files from a drag source and reads the traced console. */
async function withHost(x, hostPath, dir, body) {
  const waitsForPreview = reportsPreview(join(dirname(hostPath), '..', 'ui', 'index.html'));
  const host = await startHost(x, { exe: hostPath });
  await sleep(USER_PAUSE_MS);
  const g = host.geometry();
  const zones = await dropZoneCentres(g.width, g.height);
  const program = join(dir, 'drag_source');
  const lines = [];
  const listen = (d) => {
    for (const line of String(d).split('\n')) if (/tolvane: (detect|preview)/.test(line)) lines.push([Date.now(), line]);
  };
  host.proc.stdout.on('data', listen);
  host.proc.stderr.on('data', listen);
  let dropped = 0;
  const drop = async (path) => {
    const source = await startDragSource(x, program, path, g);
    try {
      const zone = dropped++ ? zones.withResult : zones.idle;
      const seen = lines.length;
      await dragOnto(x, source, { x: g.x + zone.x, y: g.y + zone.y });
      const released = Date.now();
      const shown = await waitFor(() => lines.slice(seen).find(([, l]) => l.includes('tolvane: detected')),
        { timeoutMs: 900000, stepMs: 20, what: `an answer in the app for ${path}:\n${host.output().slice(-2000)}` });
      await sleep(300);
      const timesLine = lines.slice(seen).find(([, l]) => l.includes('detection times'));
      const times = timesLine ? JSON.parse(/\{.*\}/.exec(timesLine[1])[0]) : null;
      const previewLine = !waitsForPreview ? null : await waitFor(() => lines.slice(seen).find(([, l]) => l.includes('preview times')),
        { timeoutMs: 900000, stepMs: 20, what: `the preview's buffer in the app for ${path}` });
      const row = rowOf(times, null, NaN, previewLine ? JSON.parse(/\{.*\}/.exec(previewLine[1])[0]) : null);
      // The same measure for every build: from the release of the button to the printed answer.
      row.total = shown[0] - released;
      row.bpm = /detected ([\d.]+) BPM/.exec(shown[1])[1];
      return row;
    } finally {
      await source.stop();
    }
  };
  try {
    return await body({ host, drop });
  } finally {
    await host.stop();
  }
}

const f = (v, w = 6) => (Number.isFinite(v) ? v.toFixed(0) : '-').padStart(w);

function printTable(title, rows) {
  console.log(`\n${title} (ms, medians of ${RUNS} runs; load at the end ${load()})`);
  console.log('build  file        read  decode  mix+peaks  engine  draw  total  longest task  longest gap  BPM' +
    '  | preview after  its gap');
  for (const r of rows) {
    const m = (k) => median(r.runs.map((x) => x[k]));
    const engine = Number.isFinite(m('engine')) ? f(m('engine')) : `${f(m('engineDraw'))}*`;
    console.log(`${r.build.padEnd(6)} ${r.file.padEnd(10)} ${f(m('read'))}  ${f(m('decode'))}     ${f(m('mix'))}  ${engine}` +
      `${f(m('draw'))}  ${f(m('total'))}        ${f(m('longestTask'))}       ${f(m('longestGap'))}  ${r.runs.at(-1)?.bpm ?? ''}` +
      `  |   ${f(m('previewMs'))}     ${f(m('previewGap'))}`);
  }
  console.log('(* engine and drawing together; a missing figure is one the build does not report;');
  console.log(' preview after: from the shown answer until the preview\'s buffer is full, where that comes later)');
}

const dir = mkdtempSync(join(tmpdir(), 'tolvane-bench-'));
try {
  const files = {
    '30 s WAV': writeDrumLoop(join(dir, 'loop30.wav'), { bpm: 124, seconds: 30 }),
    '300 s WAV': writeDrumLoop(join(dir, 'loop300.wav'), { bpm: 124, seconds: 300 }),
  };
  convert(files['30 s WAV'], 'mp3');
  convert(files['300 s WAV'], 'mp3');
  files['30 s MP3'] = join(dir, 'loop30.mp3');
  files['300 s MP3'] = join(dir, 'loop300.mp3');
  const hour = join(dir, 'loop3600.mp3');
  if (!values['no-hour']) {
    execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-stream_loop', '11', '-i', files['300 s MP3'], '-c', 'copy', hour]);
  }
  const label = (list, i) => (list.length > 1 ? String.fromCharCode(65 + i) : 'this');
  const documents = values.documents.split(',');
  const hosts = values.hosts.split(',');
  console.log(`builds: ${values.only === 'app' ? hosts.map((h, i) => `${label(hosts, i)} = ${h}`).join(', ')
    : documents.map((d, i) => `${label(documents, i)} = ${d}`).join(', ')}`);

  if (values.only !== 'app') {
    const rows = [];
    for (const file of Object.keys(files)) {
      for (const [i] of documents.entries()) rows.push({ build: label(documents, i), file, runs: [] });
    }
    if (!values['no-hour']) for (const [i] of documents.entries()) rows.push({ build: label(documents, i), file: '60 min MP3', runs: [] });
    const memory = [];
    for (const [i, document] of documents.entries()) memory.push({ build: label(documents, i), after: [], hourPeak: NaN });
    // Every run in a fresh page: each pays the cold start a user's first file pays.
    for (let run = 0; run < RUNS; run++) {
      for (const [i, document] of documents.entries()) {
        await withChromium(document, async (app) => {
          for (const [file, path] of Object.entries(files)) {
            rows.find((r) => r.file === file && r.build === label(documents, i)).runs.push(await chromiumRun(app, path));
          }
        });
      }
    }
    if (!values['no-hour']) {
      for (const [i, document] of documents.entries()) {
        await withChromium(document, async (app) => {
          rows.find((r) => r.file === '60 min MP3' && r.build === label(documents, i)).runs.push(await chromiumRun(app, hour));
          memory[i].hourPeak = processMemory(chromiumPid(app.profile), RENDERER).peakMb;
        });
      }
    }
    printTable('chromium, picked with the file chooser', rows);
    if (!values['no-memory']) {
      for (const [i, document] of documents.entries()) {
        await withChromium(document, async (app) => {
          for (let n = 0; n < MEMORY_FILES; n++) {
            await chromiumRun(app, files['300 s MP3']);
            await sleep(1000);
            memory[i].after.push(processMemory(chromiumPid(app.profile), RENDERER).rssMb);
          }
        });
      }
      console.log(`\nchromium renderer memory (page and workers), MB; load ${load()}`);
      for (const m of memory) {
        console.log(`${m.build.padEnd(6)} after each of ten 300 s MP3s: ${m.after.map((v) => v.toFixed(0)).join(' ')}` +
          `; peak with the 60 min MP3: ${f(m.hourPeak, 0)}`);
      }
    }
  }

  if (values.only !== 'chromium') {
    const x = await startX({ width: 1900, height: 1000 });
    try {
      compileDragSource(dir);
      const rows = [];
      for (const file of Object.keys(files)) for (const [i] of hosts.entries()) rows.push({ build: label(hosts, i), file, runs: [] });
      if (!values['no-hour']) for (const [i] of hosts.entries()) rows.push({ build: label(hosts, i), file: '60 min MP3', runs: [] });
      const memory = hosts.map((h, i) => ({ build: label(hosts, i), after: [], hourPeak: NaN }));
      for (let run = 0; run < RUNS; run++) {
        for (const [i, hostPath] of hosts.entries()) {
          await withHost(x, hostPath, dir, async ({ drop }) => {
            for (const [file, path] of Object.entries(files)) {
              rows.find((r) => r.file === file && r.build === label(hosts, i)).runs.push(await drop(path));
            }
          });
        }
      }
      if (!values['no-hour']) {
        for (const [i, hostPath] of hosts.entries()) {
          await withHost(x, hostPath, dir, async ({ host, drop }) => {
            rows.find((r) => r.file === '60 min MP3' && r.build === label(hosts, i)).runs.push(await drop(hour));
            memory[i].hourPeak = processMemory(host.proc.pid, WEB_PROCESS).peakMb;
          });
        }
      }
      printTable('app window under Xvfb, dropped from another application (drop handover included)', rows);
      if (!values['no-memory']) {
        for (const [i, hostPath] of hosts.entries()) {
          await withHost(x, hostPath, dir, async ({ host, drop }) => {
            for (let n = 0; n < MEMORY_FILES; n++) {
              await drop(files['300 s MP3']);
              await sleep(1000);
              memory[i].after.push(processMemory(host.proc.pid, WEB_PROCESS).rssMb);
            }
          });
        }
        console.log(`\napp web process memory (page and workers), MB; load ${load()}`);
        for (const m of memory) {
          console.log(`${m.build.padEnd(6)} after each of ten 300 s MP3s: ${m.after.map((v) => v.toFixed(0)).join(' ')}` +
            `; peak with the 60 min MP3: ${f(m.hourPeak, 0)}`);
        }
      }
    } finally {
      await x.close().catch(() => {});
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
