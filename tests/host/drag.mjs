// Dragging a file from another application onto the host's drop zone: a small
// GTK drag source offers the file as text/uri-list, xdotool moves the pointer.
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { waitFor } from './xsession.mjs';

const BUILD = process.env.TOLVANE_BUILD ?? new URL('../../build', import.meta.url).pathname;

/**
 * Where the drop zone's centre lies in a viewport of the given size, measured
 * on the same document: before the first result and, compact, after it.
 */
export async function dropZoneCentres(width, height) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run', '--disable-sync', '--disable-quic'],
  });
  try {
    const page = await browser.newPage({ viewport: { width, height } });
    await page.goto('file://' + join(BUILD, 'ui', 'index.html'));
    const centre = async () => {
      const box = await page.locator('#t-drop').boundingBox();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    };
    const idle = await centre();
    await page.evaluate(() => document.getElementById('t-detect').classList.add('hasresult'));
    return { idle, withResult: await centre() };
  } finally {
    await browser.close();
  }
}

export function compileDragSource(dir) {
  const out = join(dir, 'drag_source');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O1', '-o', out, new URL('./drag_source.c', import.meta.url).pathname, ...flags]);
  return out;
}

/** Starts the drag source for `file` and places its window beside the host's; {output(), stop()}. */
export async function startDragSource(x, program, file, hostGeometry) {
  const proc = spawn(program, [file], { env: x.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const source = {
    output: () => out,
    async stop() {
      proc.kill();
      await exited;
    },
  };
  await waitFor(() => out.includes('ready'), { what: `the drag source; output: ${out}` });
  source.window = await waitFor(() => {
    try {
      return x.run('xdotool', ['search', '--onlyvisible', '--all', '--pid', String(proc.pid), '--name', '^tolvane-drag-source$'])
        .trim().split('\n')[0];
    } catch {
      return null;
    }
  }, { what: 'the drag source window' });
  // Beside the host window, so the drag crosses into it.
  const g = hostGeometry;
  x.run('xdotool', ['windowmove', '--sync', source.window, String(g.x + g.width + 40), String(g.y + 40)]);
  await sleep(300);
  return source;
}

/** Drags from the source's window to `to` (screen coordinates) and lets go; resolves at the release. */
export async function dragOnto(x, source, to) {
  const sg = x.run('xwininfo', ['-id', source.window]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(sg)[1]);
  const from = { x: num('Absolute upper-left X') + 110, y: num('Absolute upper-left Y') + 80 };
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
}
