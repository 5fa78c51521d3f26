// Figures of the document and the host: raw and Brotli-compressed document
// size, time from starting the host to the document's load, and peak memory
// of the host process and of the web view's processes. Medians over runs.
//
//   node tests/bench/host_bench.mjs [--runs 5]
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { brotliCompressSync, constants } from 'node:zlib';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost, startX } from '../host/xsession.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '5' } } });
const runs = Number(values.runs);
const build = process.env.TOLVANE_BUILD ?? new URL('../../build', import.meta.url).pathname;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const doc = readFileSync(`${build}/ui/index.html`);
const packed = brotliCompressSync(doc, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
console.log(`document: ${doc.length} bytes raw, ${packed.length} bytes Brotli (quality 11)`);

// Peak resident set (VmHWM) of a process and of its descendants, in kB.
function peakKb(pid) {
  const status = (p) => {
    try {
      return readFileSync(`/proc/${p}/status`, 'utf8');
    } catch {
      return '';
    }
  };
  const hwm = (p) => Number(/VmHWM:\s+(\d+)/.exec(status(p))?.[1] ?? 0);
  const children = (p) => {
    try {
      return execFileSync('pgrep', ['-P', String(p)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  const all = [];
  const walk = (p) => {
    for (const c of children(p)) {
      all.push(c);
      walk(c);
    }
  };
  walk(pid);
  return { host: hwm(pid), webview: all.reduce((sum, c) => sum + hwm(c), 0) };
}

const x = await startX();
const loads = [];
const hostPeaks = [];
const viewPeaks = [];
try {
  for (let i = 0; i < runs; i++) {
    const host = await startHost(x);
    const ms = Number(/document loaded after ([\d.]+) ms/.exec(host.output())[1]);
    await sleep(1500);
    const peak = peakKb(host.proc.pid);
    loads.push(ms);
    hostPeaks.push(peak.host);
    viewPeaks.push(peak.webview);
    await host.stop();
    await sleep(500);
  }
} finally {
  await x.close();
}
console.log(`host start to document load: median ${median(loads).toFixed(0)} ms over ${runs} runs ` +
  `(min ${Math.min(...loads).toFixed(0)}, max ${Math.max(...loads).toFixed(0)})`);
console.log(`peak memory: host process median ${(median(hostPeaks) / 1024).toFixed(1)} MiB, ` +
  `web view processes ${(median(viewPeaks) / 1024).toFixed(1)} MiB in all`);
console.log(`machine load: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
