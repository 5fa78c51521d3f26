// Prints how long tempo detection takes in chromium, from the moment a file
// is picked to the shown result, split into reading + decoding, the mono mix
// and peaks, and the engine; and the longest main-thread task meanwhile.
//
//   TOLVANE_DOCUMENT=build/ui/index.html node tests/e2e/detect.bench.mjs [--inline] [--runs N]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { openApp } from './harness.mjs';
import { convert, writeDrumLoop } from './drumloop.mjs';

const { values } = parseArgs({ options: { inline: { type: 'boolean', default: false }, runs: { type: 'string', default: '2' } } });

function instrument(inline) {
  const T = (window.__bench = { marks: [], tasks: [] });
  const mark = (name) => T.marks.push([name, performance.now()]);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) T.tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener('change', () => mark('picked'), true);
  const decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function (bytes, ...rest) {
    mark('decode-start');
    const done = decode.call(this, bytes, ...rest);
    done.then(() => mark('decoded'), () => mark('decoded'));
    return done;
  };
  if (inline) {
    window.Worker = function refused() {
      throw new Error('no workers');
    };
  } else {
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, transfer) {
      mark(message && message.ping ? 'ping' : 'request');
      return post.call(this, message, transfer);
    };
  }
  const info = console.info;
  console.info = (...args) => {
    if (String(args[0]).startsWith('tolvane: detected')) mark('shown');
    info.apply(console, args);
  };
}

async function measure(page, path) {
  await page.evaluate(() => {
    window.__bench.marks = [];
  });
  await page.setInputFiles('#t-file', path);
  await page.waitForFunction(() => window.__bench.marks.some(([n]) => n === 'shown'), null, { timeout: 120000 });
  return page.evaluate(() => {
    const at = Object.fromEntries(window.__bench.marks.map(([n, t]) => [n, t]));
    const during = window.__bench.tasks.filter(([s]) => s >= at.picked && s <= at.shown);
    const engineStart = at.request ?? at.decoded;
    const inAnalysis = during.filter(([s]) => s >= engineStart);
    return {
      readDecode: at.decoded - at.picked,
      decode: at.decoded - at['decode-start'],
      monoPeaks: at.request !== undefined ? at.request - at.decoded : NaN,
      engine: at.shown - engineStart,
      total: at.shown - at.picked,
      longestTask: Math.max(0, ...during.map(([, d]) => d)),
      longestDuringEngine: Math.max(0, ...inAnalysis.map(([, d]) => d)),
      det: document.getElementById('t-det').textContent,
    };
  });
}

const dir = mkdtempSync(join(tmpdir(), 'tolvane-bench-'));
try {
  const files = {
    '30 s WAV': writeDrumLoop(join(dir, 'loop30.wav'), { bpm: 124, seconds: 30 }),
    '300 s WAV': writeDrumLoop(join(dir, 'loop300.wav'), { bpm: 124, seconds: 300 }),
  };
  convert(files['300 s WAV'], 'mp3');
  files['300 s MP3'] = join(dir, 'loop300.mp3');
  const app = await openApp({ initScript: instrument, initArg: values.inline });
  try {
    console.log(`engine: ${values.inline ? 'inline' : 'worker'}; times in ms`);
    console.log('file        run  read+decode  decode  mono+peaks  engine  total  longest task (during engine)  BPM');
    for (const [label, path] of Object.entries(files)) {
      for (let run = 1; run <= Number(values.runs); run++) {
        const m = await measure(app.page, path);
        const f = (v) => (Number.isFinite(v) ? v.toFixed(0) : '-').padStart(6);
        console.log(`${label.padEnd(10)} ${String(run).padStart(4)}  ${f(m.readDecode)}      ${f(m.decode)}  ${f(m.monoPeaks)}     ` +
          `${f(m.engine)}  ${f(m.total)}  ${f(m.longestTask)} (${f(m.longestDuringEngine).trim()})            ${m.det}`);
      }
    }
  } finally {
    await app.close();
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
