// A private X display (Xvfb + a window manager that honours size hints) and
// helpers to run the real host in it with a throw-away home.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const HOST = process.env.TOLVANE_HOST
  ?? new URL('../../build/host/tolvane-calculator', import.meta.url).pathname;

function freeDisplay() {
  for (let n = 90; n < 200; n++) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n;
  }
  throw new Error('no free X display number');
}

export async function waitFor(check, { timeoutMs = 20000, stepMs = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

export const near = (actual, expected, tolerance = 6) => actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
export const SAFFRON = [0xeb, 0xa3, 0x3d];
// The active entry's tint bar: 1 px into the sidebar's 18 px padding, at each entry's middle.
export const BAR_X = 19;
export const ENTRY_Y = { tempo: 108, rhythm: 165 };

/** Resolves once the window shows the document: the default tool's entry bar in saffron. */
export async function waitForPaint(x, host, png = join(x.home, 'paint.png')) {
  const g = host.geometry();
  // A loaded machine may take many seconds to paint the first frame.
  await waitFor(() => near(x.pixel(x.screenshot(png), g.x + BAR_X, g.y + ENTRY_Y.tempo), SAFFRON),
    { what: 'the Tempo entry bar in saffron', stepMs: 300, timeoutMs: 60000 });
  return png;
}

/** Starts Xvfb and openbox; returns {display, env, run(cmd,args), screenshot(path), pixel(png,x,y), close()}. */
export async function startX({ width = 1600, height = 1000 } = {}) {
  const n = freeDisplay();
  const display = `:${n}`;
  const xvfb = spawn('Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' });
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${n}`), { what: 'Xvfb' });
  const home = mkdtempSync(join(tmpdir(), 'tolvane-host-'));
  const env = {
    ...process.env, DISPLAY: display, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: home, NO_AT_BRIDGE: '1',
  };
  delete env.WAYLAND_DISPLAY;
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  await sleep(500);
  const run = (cmd, args) => execFileSync(cmd, args, { env, encoding: 'utf8' });
  return {
    display, env, home, run,
    screenshot(path) {
      run('import', ['-window', 'root', path]);
      return path;
    },
    /** [r, g, b] of one pixel of a PNG. */
    pixel(png, x, y) {
      const text = run('convert', [png, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']);
      return text.trim().split(',').map(Number);
    },
    async close() {
      wm.kill();
      xvfb.kill();
      await sleep(200);
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

/** Runs the host (the built one unless `exe` names another) in the session; resolves once the document has loaded. */
export async function startHost(x, { exe = HOST } = {}) {
  const proc = spawn(exe, [], { env: { ...x.env, TOLVANE_TRACE: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  await waitFor(() => out.includes('document loaded'), { what: `the host to load its document; output so far:\n${out}` });
  const window = await waitFor(() => {
    try {
      return x.run('xdotool', ['search', '--onlyvisible', '--name', '^Tolvane Calculator$']).trim().split('\n')[0];
    } catch {
      return null;
    }
  }, { what: 'the main window' });
  return {
    proc, window, exited,
    output: () => out,
    /** Client-area geometry from xwininfo. */
    geometry() {
      const info = x.run('xwininfo', ['-id', window]);
      const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
      return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
    },
    async stop() {
      proc.kill('SIGTERM');
      await exited;
    },
  };
}
