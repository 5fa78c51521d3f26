// A file dragged from another application onto the Tempo tool's drop zone in
// the real host is analysed: the web view hides dropped files from the page,
// so this goes through the host's handover, which browsers can't exercise.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { startHost, startX, waitFor } from './xsession.mjs';
import { writeDrumLoop } from '../e2e/drumloop.mjs';

const BUILD = process.env.TOLVANE_BUILD ?? new URL('../../build', import.meta.url).pathname;
const LOOP_BPM = 124;

/** Where the drop zone's centre lies in a viewport of the given size, measured on the same document. */
async function dropZoneCentre(width, height) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run', '--disable-sync', '--disable-quic'],
  });
  try {
    const page = await browser.newPage({ viewport: { width, height } });
    await page.goto('file://' + join(BUILD, 'ui', 'index.html'));
    const box = await page.locator('#t-drop').boundingBox();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  } finally {
    await browser.close();
  }
}

function compileDragSource(dir) {
  const out = join(dir, 'drag_source');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O1', '-o', out, new URL('./drag_source.c', import.meta.url).pathname, ...flags]);
  return out;
}

function startDragSource(x, program, file) {
  const proc = spawn(program, [file], { env: x.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  return {
    output: () => out,
    async stop() {
      proc.kill();
      await exited;
    },
  };
}

test('a file dragged from another application onto the drop zone is analysed', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-drop-'));
  const x = await startX({ width: 1900, height: 1000 });
  let host;
  let source;
  try {
    const program = compileDragSource(dir);
    const wav = writeDrumLoop(join(dir, 'dragged loop.wav'), { bpm: LOOP_BPM, seconds: 12 });
    host = await startHost(x);
    const g = host.geometry();
    const zone = await dropZoneCentre(g.width, g.height);

    source = startDragSource(x, program, wav);
    await waitFor(() => source.output().includes('ready'), { what: `the drag source; output: ${source.output()}` });
    const sourceWindow = await waitFor(() => {
      try {
        return x.run('xdotool', ['search', '--onlyvisible', '--name', '^tolvane-drag-source$']).trim().split('\n')[0];
      } catch {
        return null;
      }
    }, { what: 'the drag source window' });
    // Beside the host window, so the drag crosses into it.
    x.run('xdotool', ['windowmove', '--sync', sourceWindow, String(g.x + g.width + 40), String(g.y + 40)]);
    await sleep(300);
    const sg = x.run('xwininfo', ['-id', sourceWindow]);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(sg)[1]);
    const from = { x: num('Absolute upper-left X') + 110, y: num('Absolute upper-left Y') + 80 };
    const to = { x: g.x + zone.x, y: g.y + zone.y };

    x.run('xdotool', ['mousemove', '--sync', String(from.x), String(from.y)]);
    await sleep(200);
    x.run('xdotool', ['mousedown', '1']);
    await sleep(100);
    // Past the drag threshold, then across to the zone in small steps: the
    // drag protocol follows pointer motion, not jumps.
    const steps = 24;
    for (let i = 1; i <= steps; i++) {
      const px = Math.round(from.x + ((to.x - from.x) * i) / steps);
      const py = Math.round(from.y + ((to.y - from.y) * i) / steps);
      x.run('xdotool', ['mousemove', String(px), String(py)]);
      await sleep(40);
    }
    for (const d of [3, -3, 0]) {
      x.run('xdotool', ['mousemove', String(to.x + d), String(to.y)]);
      await sleep(150);
    }
    x.run('xdotool', ['mouseup', '1']);

    const line = await waitFor(() => /tolvane: detected ([\d.]+) BPM in (.*)/.exec(host.output()), {
      timeoutMs: 60000, stepMs: 200,
      what: `a detection result in the host; host output:\n${host.output()}\ndrag source: ${source.output()}`,
    });
    assert.equal(line[1], String(LOOP_BPM));
    assert.match(line[2], /dragged loop\.wav/);
    assert.match(source.output(), /drag-end/);
  } finally {
    await source?.stop();
    await host?.stop();
    // The web view's helper processes may still be writing their caches for a moment.
    await x.close().catch(async () => {
      await sleep(2000);
      await x.close();
    });
    rmSync(dir, { recursive: true, force: true });
  }
});
