// Tempo detection in the Tempo tool, on generated audio, with the real engine
// block or a scripted stand-in where the test needs to steer the answer.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openApp } from './harness.mjs';
import { convert, drumLoop, wavBytes, writeDrumLoop } from './drumloop.mjs';

const LOOP_BPM = 124;
let dir;
/** Files the page can fetch from its server, by path. */
const files = {};
const paths = {};

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'tolvane-detect-'));
  paths.wav = writeDrumLoop(join(dir, 'loop.wav'), { bpm: LOOP_BPM, seconds: 12 });
  files['/loop.wav'] = readFileSync(paths.wav);
  files['/loop.flac'] = convert(paths.wav, 'flac');
  files['/loop.mp3'] = convert(paths.wav, 'mp3');
  paths.flac = join(dir, 'loop.flac');
  paths.mp3 = join(dir, 'loop.mp3');
  paths.second = writeDrumLoop(join(dir, 'second.wav'), { bpm: 100, seconds: 8 });
  files['/second.wav'] = readFileSync(paths.second);
  paths.short = writeDrumLoop(join(dir, 'short.wav'), { bpm: LOOP_BPM, seconds: 1 });
  files['/short.wav'] = readFileSync(paths.short);
  files['/notes.txt'] = Buffer.from('these are not samples\n');
  // Not MPEG audio, though its name says so: the worker's decoder refuses it, the platform's reads it.
  files['/opus.mp3'] = convert(paths.wav, 'webm');
  paths.opus = join(dir, 'opus.mp3');
  writeFileSync(paths.opus, files['/opus.mp3']);
  files['/tiny.wav'] = wavBytes(drumLoop({ bpm: 120, seconds: 2, channels: 1 }));
  // A tag, then no frames at all.
  files['/bad.mp3'] = Buffer.concat([Buffer.from('ID3\x04\x00\x00\x00\x00\x00\x0a', 'latin1'), Buffer.alloc(10),
    Buffer.from('these are not frames\n'.repeat(200))]);
});

/** The tempo tolvane-bpm reads in a file, as the page shows it. */
function cliTempo(path) {
  const cli = spawnSync(join(process.env.TOLVANE_BUILD, 'cli', 'tolvane-bpm'), ['--json', path], { encoding: 'utf8' });
  assert.equal(cli.status, 0, cli.stderr);
  const shown = Math.round(JSON.parse(cli.stdout).bpm * 100) / 100;
  return Number.isInteger(shown) ? String(shown) : shown.toFixed(2);
}

after(() => rmSync(dir, { recursive: true, force: true }));

/** Counts engine traffic and usage events; runs before the document's scripts. */
function instrument() {
  // Engine workers and MP3 decoding workers (told apart by their ping) are counted apart.
  window.__det = { workers: 0, requests: 0, terminated: 0, decoders: 0, decodersTerminated: 0, events: [] };
  window.umami = {
    track: (fn) => {
      const { name } = fn({});
      if (name) window.__det.events.push(name); // the page view has none
    },
  };
  const Platform = window.Worker;
  window.Worker = class extends Platform {
    constructor(...args) {
      super(...args);
      window.__det.workers++;
    }
    postMessage(message, transfer) {
      if (message && message.ping && message.decoder) {
        this.decoder = true;
        window.__det.workers--;
        window.__det.decoders++;
      }
      // The engine's own warm-up carries no file length; an MP3 or WAV file goes over undecoded.
      if (message && ((message.samples && message.duration > 0) || message.mp3 || message.wav)) window.__det.requests++;
      return super.postMessage(message, transfer);
    }
    terminate() {
      window.__det[this.decoder ? 'decodersTerminated' : 'terminated']++;
      return super.terminate();
    }
  };
}

/**
 * A stand-in engine: answers pings at once and requests with a tempo of
 * 60 + the file length, after delayMs; behaviour keyed by file length. It
 * cannot decode files, so it fails as a decoding worker would and the page
 * sends it the samples.
 */
const stubEngine = (answers) => `
const answers = ${JSON.stringify(answers)};
self.onmessage = (e) => {
  const d = e.data;
  if (d && d.ping && d.decoder) throw new Error('this stand-in does not decode');
  if (d && d.ping) { self.postMessage({ ok: true, ping: true }); return; }
  const key = String(Math.round(d.duration));
  const a = answers[key] || answers.any;
  if (a.throws) throw new Error(a.throws);
  const reply = a.error ? { ok: false, error: a.error }
    : { ok: true, result: Object.assign({ bpm: 60 + d.duration, beatOffset: 0.05, downbeat: 0, confidence: 0.9,
        snapped: null, alternatives: [] }, a.result || {}) };
  if (a.delayMs) setTimeout(() => self.postMessage(reply), a.delayMs); else self.postMessage(reply);
};`;

function withEngineBlock(source) {
  return (html) => {
    const out = html.replace(/(<script id="bpm-worker" type="text\/js-worker">)[\s\S]*?(<\/script>)/,
      (m, open, close) => open + source + close);
    assert.notEqual(out, html, 'the document has no engine block');
    return out;
  };
}

async function open(options = {}) {
  const app = await openApp({ files, initScript: instrument, ...options });
  await app.page.waitForSelector('#t-drop');
  return app;
}

const view = (page) => page.evaluate(() => {
  const t = (id) => document.getElementById(id);
  return {
    title: t('t-droptitle').textContent,
    note: t('t-dropnote').textContent,
    error: t('t-dropnote').classList.contains('derr'),
    busy: t('t-drop').classList.contains('busy'),
    hasResult: t('t-detect').classList.contains('hasresult'),
    resultShown: getComputedStyle(t('t-result')).display !== 'none',
    det: t('t-det').textContent,
    copy: t('t-detbox').dataset.cv,
    conf: t('t-conftext').textContent,
    detNote: t('t-detnote').textContent,
    half: t('t-half').textContent,
    halfDisabled: t('t-half').disabled,
    double: t('t-double').textContent,
    play: t('t-play').textContent,
    events: [...window.__det.events],
    requests: window.__det.requests,
  };
});

/** Waits until the analysis of `name` has ended (result or failure). */
async function settled(page, name) {
  await page.waitForFunction((n) => {
    const title = document.getElementById('t-droptitle').textContent;
    const busy = document.getElementById('t-drop').classList.contains('busy');
    return !busy && (title === 'Drop another file' || title === 'Could not analyse ' + n);
  }, name, { timeout: 30000 });
  return view(page);
}

/** Drops files fetched from the test server on the zone, as a browser's drag would. */
function drop(page, names) {
  return page.evaluate(async (list) => {
    const dt = new DataTransfer();
    for (const n of list) {
      const blob = await (await fetch('/' + n)).blob();
      dt.items.add(new File([blob], n));
    }
    const zone = document.getElementById('t-drop');
    const fire = (type) => zone.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    fire('dragenter');
    const overShown = zone.classList.contains('over');
    const notCancelled = fire('drop');
    return { overShown, overAfter: zone.classList.contains('over'), defaultPrevented: !notCancelled };
  }, names);
}

/** Columns of the canvas whose top rows hold a colour near rgb: bar lines and the playhead reach the top. */
function columnsOfColour(page, rgb) {
  return page.evaluate((target) => {
    const c = document.getElementById('t-wave');
    const g = c.getContext('2d');
    const row = g.getImageData(0, 1, c.width, 1).data;
    const xs = [];
    for (let x = 0; x < c.width; x++) {
      const [r, gg, b, a] = row.slice(x * 4, x * 4 + 4);
      if (a > 60 && Math.abs(r - target[0]) < 40 && Math.abs(gg - target[1]) < 40 && Math.abs(b - target[2]) < 40) xs.push(x);
    }
    return { xs, width: c.width };
  }, rgb);
}

/** Canvas pixels that hold the waveform's ink in the middle row. */
const inkedMiddle = (page) => page.evaluate(() => {
  const c = document.getElementById('t-wave');
  const row = c.getContext('2d').getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
  let n = 0;
  for (let x = 0; x < c.width; x++) if (row[x * 4 + 3] > 0) n++;
  return n / c.width;
});

const DUSK = [120, 102, 153];
const LACQUER = [173, 36, 33];

test('a drum loop is detected from WAV, FLAC and MP3, picked or dropped, with its waveform and grid', async () => {
  const app = await open();
  const { page } = app;
  try {
    assert.equal((await view(page)).title, 'Drop an audio file here');
    assert.equal((await view(page)).resultShown, false);
    await page.setInputFiles('#t-file', paths.wav);
    let v = await settled(page, 'loop.wav');
    assert.equal(v.det, String(LOOP_BPM));
    assert.equal(v.copy, String(LOOP_BPM));
    assert.ok(v.hasResult && v.resultShown && !v.error);
    assert.equal(v.note, 'WAV, AIFF, MP3, FLAC · analysed on your device, nothing is uploaded');
    assert.match(v.conf, /^(High|Medium|Low) · \d+%$/);
    assert.match(v.detNote, /^loop\.wav · 12\.0 s/);
    assert.equal(v.half, '÷2 → 62');
    assert.equal(v.double, '×2 → 248');
    assert.deepEqual(v.events, ['detect-bpm']);
    assert.equal(await page.evaluate(() => document.getElementById('t-file').value), '', 'the picker is cleared');

    // Waveform everywhere; a bar line every 4 beats (about 6.2 bars in 12 s).
    assert.ok((await inkedMiddle(page)) > 0.95);
    const bars = await columnsOfColour(page, DUSK);
    const barStarts = bars.xs.filter((x, i) => i === 0 || x - bars.xs[i - 1] > 2);
    assert.ok(barStarts.length >= 6 && barStarts.length <= 7, `bar lines at ${barStarts}`);
    const spacing = (barStarts.at(-1) - barStarts[0]) / (barStarts.length - 1);
    const expected = (4 * 60 / LOOP_BPM / 12) * bars.width;
    assert.ok(Math.abs(spacing - expected) < 2, `bar spacing ${spacing} px, expected ${expected}`);

    // The same file picked again is analysed again.
    await page.setInputFiles('#t-file', paths.wav);
    await settled(page, 'loop.wav');
    assert.deepEqual((await view(page)).events, ['detect-bpm', 'detect-bpm']);

    await page.setInputFiles('#t-file', paths.flac);
    v = await settled(page, 'loop.flac');
    assert.equal(v.det, String(LOOP_BPM));
    assert.match(v.detNote, /^loop\.flac · 12\.0 s/);

    // Two files dropped together: only the first counts.
    const dropped = await drop(page, ['loop.mp3', 'second.wav']);
    assert.deepEqual(dropped, { overShown: true, overAfter: false, defaultPrevented: true });
    v = await settled(page, 'loop.mp3');
    assert.ok(Math.abs(Number(v.det) - LOOP_BPM) <= 0.5, `mp3 read as ${v.det}`);
    assert.equal(v.det, cliTempo(paths.mp3), 'the app and tolvane-bpm read the MP3 alike');
    assert.match(v.detNote, /^loop\.mp3 · 12\.0 s/);
    assert.equal(v.events.filter((e) => e === 'detect-bpm').length, 4);
    assert.equal(await page.evaluate(() => window.__det.requests), 4);
    // The worker decoded it: its waveform and its preview came back from there.
    assert.ok((await inkedMiddle(page)) > 0.95);
    await page.click('#t-play');
    await page.waitForFunction(() => window.__det.events.includes('preview-detected-bpm'), null, { timeout: 10000 });
    await page.click('#t-play');

    // A file without MP3 frames: neither decoder reads it, and the message says why.
    await drop(page, ['bad.mp3']);
    v = await settled(page, 'bad.mp3');
    assert.deepEqual([v.title, v.note, v.error], ['Could not analyse bad.mp3', 'No MP3 audio found in this file', true]);
    assert.match(v.detNote, /^loop\.mp3/, 'the earlier result stays');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('an MP3 is decoded by a second worker beside the engine\'s, and either path gives the same answer', async () => {
  const counts = (page) => page.evaluate(() => {
    const { workers, terminated, decoders, decodersTerminated, requests } = window.__det;
    return { workers, terminated, decoders, decodersTerminated, requests };
  });
  const answers = [];
  // Both workers, then a page that lets only one worker live at a time (the engine's then decodes).
  for (const oneWorker of [false, true]) {
    const app = await open(oneWorker ? {
      initScript: () => {
        window.__det = { workers: 0, requests: 0, terminated: 0, events: [] };
        const Platform = window.Worker;
        let live = 0;
        window.Worker = class extends Platform {
          constructor(...args) {
            if (live > 0) throw new Error('one worker at a time');
            super(...args);
            live++;
          }
          terminate() {
            live--;
            return super.terminate();
          }
        };
      },
    } : {});
    const { page } = app;
    try {
      await page.setInputFiles('#t-file', paths.mp3);
      const v = await settled(page, 'loop.mp3');
      answers.push([v.det, v.conf]);
      if (!oneWorker) {
        // The decoder is let go once the preview's samples are sent; fresh workers wait.
        await page.waitForFunction(() => window.__det.decodersTerminated === 1 && window.__det.decoders === 2, null,
          { timeout: 10000 });
        assert.deepEqual(await counts(page), { workers: 2, terminated: 1, decoders: 2, decodersTerminated: 1, requests: 1 });
        // Refused by the decoder: the engine's worker, told so, takes the platform decoder's samples.
        await page.setInputFiles('#t-file', paths.opus);
        const opus = await settled(page, 'opus.mp3');
        assert.equal(opus.det, String(LOOP_BPM));
        await page.waitForFunction(() => window.__det.decoders === 3, null, { timeout: 10000 });
        assert.deepEqual(await counts(page), { workers: 3, terminated: 2, decoders: 3, decodersTerminated: 2, requests: 3 });
      }
      assert.ok((await inkedMiddle(page)) > 0.95);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
  assert.equal(answers[0][0], cliTempo(paths.mp3));
  assert.deepEqual(answers[1], answers[0]);
});

test('"Use this BPM" rounds the detected tempo into the shared tempo and every tool follows', async () => {
  const app = await open({ transform: withEngineBlock(stubEngine({ any: { result: { bpm: 127.504 } } })) });
  const { page } = app;
  try {
    const before = await page.evaluate(() => document.getElementById('r-m2')?.textContent);
    await page.setInputFiles('#t-file', paths.wav);
    const v = await settled(page, 'loop.wav');
    assert.deepEqual([v.det, v.copy, v.half, v.double], ['127.50', '127.5', '÷2 → 63.8', '×2 → 255.0']);
    await page.click('#t-use');
    assert.equal(await page.textContent('#t-use'), 'Applied');
    const after = await page.evaluate(() => ({
      bpm: window.S.bpm,
      saved: JSON.parse(localStorage.getItem('tolvane')).bpm,
      field: document.getElementById('t-bpm').value,
      summary: document.getElementById('summary').textContent,
      quarter: document.getElementById('t-m1').textContent,
      step: document.getElementById('r-m2')?.textContent,
    }));
    assert.equal(after.bpm, 127.5);
    assert.equal(after.saved, 127.5);
    assert.equal(after.field, '127.5');
    assert.match(after.summary, /127\.5 BPM = 470\.6 ms/);
    assert.match(after.quarter, /^470\.59/);
    if (before !== undefined) assert.notEqual(after.step, before, 'the Rhythm tool follows the tempo');
    await page.waitForFunction(() => document.getElementById('t-use').textContent === 'Use this BPM', null, { timeout: 3000 });
    assert.ok(!(await view(page)).events.includes('use-bpm'));

    // Copying the tempo box gives the shortest form.
    await page.click('#t-detbox');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '127.5');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('halving and doubling follow the limits and drop the loop note', async () => {
  const app = await open({
    transform: withEngineBlock(stubEngine({
      any: { result: { bpm: 76, snapped: { beats: 16, bars: 4 }, confidence: 0.6949 } },
      8: { delayMs: 800 },
    })),
  });
  const { page } = app;
  try {
    await page.setInputFiles('#t-file', paths.wav);
    let v = await settled(page, 'loop.wav');
    assert.equal(v.conf, 'Medium · 69%');
    assert.ok(await page.evaluate(() => document.getElementById('t-confbar').classList.contains('mid')));
    assert.match(v.detNote, /file length fits exactly 4 bars/);
    await page.click('#t-half');
    v = await view(page);
    assert.deepEqual([v.det, v.half, v.halfDisabled, v.double], ['38', '÷2', true, '×2 → 76']);
    assert.doesNotMatch(v.detNote, /bars/);
    await page.click('#t-half', { force: true });
    assert.equal((await view(page)).det, '38');
    await page.click('#t-double');
    await page.click('#t-double');
    assert.equal((await view(page)).det, '152');

    // A result that arrives while another tool is shown is drawn on coming back.
    const picture = () => page.evaluate(() => document.getElementById('t-wave').toDataURL());
    const earlier = await picture();
    await page.setInputFiles('#t-file', paths.second);
    await page.click('.tool[data-tab="rhythm"]');
    await settled(page, 'second.wav');
    await page.click('.tool[data-tab="tempo"]');
    await page.waitForTimeout(100);
    assert.notEqual(await picture(), earlier, 'the new waveform is drawn');
    assert.ok((await inkedMiddle(page)) > 0.95);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('failures name the file, keep the earlier result usable, and a short file never reaches the engine', async () => {
  const app = await open({
    transform: withEngineBlock(stubEngine({
      any: {},
      3: { error: 'No rhythmic content found in this file' },
      4: { throws: 'boom' },
    })),
  });
  const { page } = app;
  try {
    await page.setInputFiles('#t-file', paths.second);
    const good = await settled(page, 'second.wav');
    assert.equal(good.det, '68');

    await page.setInputFiles('#t-file', { name: 'notes.txt', mimeType: 'text/plain', buffer: files['/notes.txt'] });
    let v = await settled(page, 'notes.txt');
    assert.equal(v.title, 'Could not analyse notes.txt');
    assert.ok(v.error && v.note.length > 0, `decoder said "${v.note}"`);
    assert.equal(v.requests, 1);

    await page.setInputFiles('#t-file', paths.short);
    v = await settled(page, 'short.wav');
    assert.deepEqual([v.title, v.note, v.error], ['Could not analyse short.wav', 'File is too short to detect a tempo', true]);
    assert.equal(v.requests, 1, 'a short file is refused before the engine is asked');

    const silentish = wavBytes(drumLoop({ bpm: 120, seconds: 3, channels: 1 }));
    await page.setInputFiles('#t-file', { name: 'three.wav', mimeType: 'audio/wav', buffer: silentish });
    v = await settled(page, 'three.wav');
    assert.deepEqual([v.title, v.note], ['Could not analyse three.wav', 'No rhythmic content found in this file']);

    const four = wavBytes(drumLoop({ bpm: 120, seconds: 4, channels: 1 }));
    await page.setInputFiles('#t-file', { name: 'four.wav', mimeType: 'audio/wav', buffer: four });
    v = await settled(page, 'four.wav');
    assert.deepEqual([v.title, v.note], ['Could not analyse four.wav', 'Analysis failed']);

    // The earlier result is still there and still works.
    assert.ok(v.hasResult && v.resultShown);
    assert.deepEqual([v.det, v.copy, v.detNote.startsWith('second.wav')], ['68', '68', true]);
    await page.click('#t-half');
    assert.equal((await view(page)).det, '34');
    await page.click('#t-play');
    assert.equal((await view(page)).play, '■ Stop');
    await page.click('#t-play');
    await page.click('#t-use');
    assert.equal(await page.evaluate(() => window.S.bpm), 34);
    // A new file after the worker raised an error is analysed by a fresh one.
    await page.setInputFiles('#t-file', paths.wav);
    assert.equal((await settled(page, 'loop.wav')).det, '72');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a second file during the first analysis supersedes it; only the second result shows', async () => {
  const app = await open({
    transform: withEngineBlock(stubEngine({ any: {}, 12: { delayMs: 1500 } })),
  });
  const { page } = app;
  try {
    await page.setInputFiles('#t-file', paths.wav);
    await page.waitForFunction(() => window.__det.requests === 1, null, { timeout: 10000 });
    assert.equal((await view(page)).title, 'Analysing loop.wav');
    await drop(page, ['second.wav']);
    const v = await settled(page, 'second.wav');
    assert.equal(v.det, '68');
    assert.equal(await page.evaluate(() => window.__det.terminated >= 1), true, 'the first worker was stopped');
    // Well past the first run's answer time: nothing of it appears.
    await page.waitForTimeout(1800);
    const later = await view(page);
    assert.deepEqual([later.det, later.title, later.events.length], ['68', 'Drop another file', 1]);
    assert.match(later.detNote, /^second\.wav/);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a worker is let go once it has answered, and a fresh one waits for the next file', async () => {
  const app = await open({ transform: withEngineBlock(stubEngine({ any: {} })) });
  const { page } = app;
  const counts = () => page.evaluate(() => ({ workers: window.__det.workers, terminated: window.__det.terminated }));
  try {
    await page.setInputFiles('#t-file', paths.wav);
    assert.equal((await settled(page, 'loop.wav')).det, '72');
    assert.deepEqual(await counts(), { workers: 2, terminated: 1 });
    // The file that fails before reaching the engine leaves the waiting worker unused and alive.
    await page.setInputFiles('#t-file', paths.short);
    await settled(page, 'short.wav');
    assert.deepEqual(await counts(), { workers: 2, terminated: 1 });
    await page.setInputFiles('#t-file', paths.second);
    assert.equal((await settled(page, 'second.wav')).det, '68');
    assert.deepEqual(await counts(), { workers: 3, terminated: 2 }, 'the waiting worker took the file');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the engine starts before the first file once the Tempo tool is shown, not under another tool', async () => {
  const workers = (app) => app.page.evaluate(() => window.__det.workers);
  const app = await openApp({
    files, initScript: instrument, storage: JSON.stringify({ tab: 'rhythm' }), transform: withEngineBlock(stubEngine({ any: {} })),
  });
  try {
    // The start waits for an idle page, a second at most.
    await app.page.waitForLoadState('load');
    await app.page.waitForTimeout(1500);
    assert.equal(await workers(app), 0);
    await app.page.click('.tool[data-tab="tempo"]');
    await app.page.waitForFunction(() => window.__det.workers === 1, null, { timeout: 10000 });
    await app.page.setInputFiles('#t-file', paths.wav);
    assert.equal((await settled(app.page, 'loop.wav')).det, '72');
    assert.deepEqual(await app.page.evaluate(() => [window.__det.workers, window.__det.requests]), [2, 1],
      'the warm worker took the file, a fresh one waits');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('without workers the inline engine gives the same answer', async () => {
  const results = [];
  for (const noWorkers of [false, true]) {
    const app = await open(noWorkers ? {
      initScript: () => {
        window.__det = { workers: 0, requests: 0, terminated: 0, events: [] };
        window.Worker = function refused() {
          throw new Error('workers are not allowed here');
        };
      },
    } : {});
    try {
      await app.page.setInputFiles('#t-file', paths.wav);
      const v = await settled(app.page, 'loop.wav');
      results.push([v.det, v.conf, v.detNote, await app.page.evaluate(() => window.__det.requests)]);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
  assert.equal(results[0][0], String(LOOP_BPM));
  assert.equal(results[0][3], 1, 'the request went to a worker');
  assert.deepEqual(results[1].slice(0, 3), results[0].slice(0, 3));
  assert.equal(results[1][3], 0);
});

test('a worker that fails to start or stays silent is replaced by the inline engine', async () => {
  // In a worker `importScripts` exists; inline it does not.
  const cases = [
    { name: 'error before the ping reply', inWorker: 'throw new Error("cannot start");', clockMs: 0 },
    { name: 'no ping reply within 3 s', inWorker: 'self.onmessage = () => {};', clockMs: 3000 },
  ];
  for (const c of cases) {
    const block = `if (typeof importScripts === 'function') { ${c.inWorker} } else { ${stubEngine({ any: {} })} }`;
    // A silent worker's wait is timed on a clock stopped from the start: the engine's
    // warm-up, and the file's wait for the engine, run on no real time.
    const app = await open({ transform: withEngineBlock(block), stoppedClock: c.clockMs > 0 });
    const { page } = app;
    try {
      await page.setInputFiles('#t-file', paths.wav);
      if (c.clockMs) {
        await page.clock.runFor(c.clockMs - 250);
        const before = await view(page);
        assert.deepEqual([before.note, before.det], ['decoding…', '—'], `${c.name}: still waiting for the worker`);
        await page.clock.runFor(250);
        await page.clock.resume();
      }
      const v = await settled(page, 'loop.wav');
      assert.equal(v.det, '72', c.name);
      assert.equal(await page.evaluate(() => window.__det.requests), 0, `${c.name}: no request went to the worker`);
      assert.deepEqual(app.errors, [], c.name);
    } finally {
      await app.close();
    }
  }
});

test('the desktop host hands over dropped files that the drag itself does not carry', async () => {
  const app = await open({
    initScript: () => {
      window.__det = { workers: 0, requests: 0, terminated: 0, events: [] };
      // The host answers with an address it serves once; here the test server plays the host.
      const replies = [[{ name: 'host.wav', url: '/tiny.wav' }], [{ name: 'gone.wav', url: '/gone.wav' }],
        [{ name: 'locked.wav', error: 'Not a readable file' }], [], [{ name: 'unfilled.wav', url: '/tiny.wav' }]];
      window.webkit = { messageHandlers: { tolvaneDrop: { postMessage: async () => replies.shift() } } };
    },
    transform: withEngineBlock(stubEngine({ any: {} })),
  });
  const { page } = app;
  const uriDrop = (target = 't-drop') => page.evaluate((id) => {
    const dt = new DataTransfer();
    dt.setData('text/uri-list', 'file:///somewhere/host.wav');
    document.getElementById(id).dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, target);
  try {
    await uriDrop();
    let v = await settled(page, 'host.wav');
    assert.equal(v.det, '62');
    assert.match(v.detNote, /^host\.wav · 2\.0 s/);
    await uriDrop();
    v = await settled(page, 'gone.wav');
    assert.deepEqual([v.title, v.note, v.error, v.det], ['Could not analyse gone.wav', 'Not a readable file', true, '62']);
    await uriDrop();
    v = await settled(page, 'locked.wav');
    assert.deepEqual([v.title, v.note, v.error, v.det], ['Could not analyse locked.wav', 'Not a readable file', true, '62']);
    await uriDrop();
    await page.waitForTimeout(200);
    assert.equal((await view(page)).title, 'Could not analyse locked.wav', 'an empty handover changes nothing');
    // The host's web view fills the file input a drop lands on; where it did not, the host hands the file over.
    await uriDrop('t-file');
    v = await settled(page, 'unfilled.wav');
    assert.equal(v.det, '62');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a WAV\'s answer shows before its preview buffer is ready; Play waits for the buffer', async () => {
  const app = await open({ transform: withEngineBlock(stubEngine({ any: {} })) });
  const { page } = app;
  try {
    // No buffer of its own: the preview's comes from the platform's decoder, held here until released.
    await page.evaluate(() => {
      window.AudioBuffer = function refused() {
        throw new Error('no buffers here');
      };
      const decode = BaseAudioContext.prototype.decodeAudioData;
      const held = new Promise((resolve) => {
        window.__releaseDecode = resolve;
      });
      BaseAudioContext.prototype.decodeAudioData = async function (bytes) {
        await held;
        return decode.call(this, bytes);
      };
    });
    await page.setInputFiles('#t-file', paths.wav);
    assert.equal((await settled(page, 'loop.wav')).det, '72');
    await page.click('#t-play');
    await page.click('#t-play');
    assert.equal((await view(page)).play, '▶ Preview', 'a waiting preview stops like a playing one');
    await page.click('#t-play');
    assert.equal((await view(page)).play, '■ Stop');
    await page.waitForTimeout(300);
    assert.equal((await columnsOfColour(page, LACQUER)).xs.length, 0, 'no playhead before the buffer');
    await page.evaluate(() => window.__releaseDecode());
    await page.waitForFunction(() => window.__det.events.includes('preview-detected-bpm'), null, { timeout: 10000 });
    await page.waitForTimeout(300);
    assert.ok((await columnsOfColour(page, LACQUER)).xs.length > 0, 'the playhead runs');
    assert.equal((await view(page)).events.filter((e) => e === 'preview-detected-bpm').length, 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the preview plays with a moving playhead and stops on ÷2, on its button and on a tab switch', async () => {
  const app = await open();
  const { page } = app;
  const playhead = async () => {
    const { xs, width } = await columnsOfColour(page, LACQUER);
    return xs.length ? xs[0] / width : null;
  };
  try {
    await page.setInputFiles('#t-file', paths.wav);
    await settled(page, 'loop.wav');
    assert.equal(await playhead(), null);
    await page.click('#t-play');
    assert.equal((await view(page)).play, '■ Stop');
    await page.waitForTimeout(400);
    const first = await playhead();
    await page.waitForTimeout(600);
    const second = await playhead();
    assert.ok(first !== null && second !== null && second > first, `playhead ${first} → ${second}`);
    assert.ok((await view(page)).events.includes('preview-detected-bpm'));

    await page.click('#t-half');
    let v = await view(page);
    assert.equal(v.play, '▶ Preview');
    assert.equal(await playhead(), null, 'halving stops the preview and redraws without a playhead');

    // A click at the right edge starts near the end (no later than 0.2 s before it).
    const box = await page.locator('#t-wave').boundingBox();
    await page.mouse.click(box.x + box.width - 1, box.y + box.height / 2);
    assert.equal((await view(page)).play, '■ Stop');
    await page.waitForTimeout(150);
    const nearEnd = await playhead();
    assert.ok(nearEnd === null || nearEnd > 0.95, `playhead at ${nearEnd}`);

    await page.click('#t-play');
    await page.click('#t-play');
    await page.click('.tool[data-tab="rhythm"]');
    await page.click('.tool[data-tab="tempo"]');
    v = await view(page);
    assert.equal(v.play, '▶ Preview');
    assert.equal(v.events.filter((e) => e === 'preview-detected-bpm').length, 3);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
