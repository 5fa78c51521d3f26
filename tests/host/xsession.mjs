// A private X display (Xvfb + a window manager that honours size hints) and
// helpers to run the real host in it with a throw-away home.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const HOST = process.env.TOLVANE_HOST
  ?? new URL('../../build/host/tolvane-calculator', import.meta.url).pathname;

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


/** The display number Xvfb reports on its -displayfd pipe once it accepts clients. */
function displayNumber(xvfb) {
  return new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(Number(text.trim()));
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited (${code}) before it was ready`)));
  });
}

/**
 * Removes a session's home once the web view's helper processes, which outlive a stopped
 * host by a moment and may still be writing their shader cache, have let go of it. (rmSync's
 * own retries do not wait between attempts except on Windows.)
 */
async function removeWhenQuiet(dir, { attempts = 40, delayMs = 250 } = {}) {
  for (let i = 1; ; i++) {
    await sleep(delayMs);
    try {
      rmSync(dir, { recursive: true, force: true });
      return;
    } catch (err) {
      if (i === attempts || !['ENOTEMPTY', 'EBUSY'].includes(err.code)) throw err;
    }
  }
}

/**
 * Starts Xvfb, a private session bus and openbox; returns
 * {display, env, run(cmd,args), screenshot(path), pixel(png,x,y), close()}.
 * Xvfb picks a free display itself, so sessions started at the same time by other
 * processes never share one; the bus is private too, so the host's single-instance
 * check only ever meets hosts of this session.
 */
export async function startX({ width = 1600, height = 1000 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = `:${await displayNumber(xvfb)}`;
  const home = mkdtempSync(join(tmpdir(), 'tolvane-host-'));
  const busPath = join(home, 'bus');
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${busPath}`],
    { stdio: 'ignore' });
  await waitFor(() => existsSync(busPath), { what: 'the session bus' });
  const env = {
    ...process.env, DISPLAY: display, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: home, NO_AT_BRIDGE: '1', MESA_SHADER_CACHE_DISABLE: 'true', DBUS_SESSION_BUS_ADDRESS: `unix:path=${busPath}`,
  };
  delete env.WAYLAND_DISPLAY;
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  // Windows mapped before the manager runs are neither sized by their hints nor decorated
  // until it adopts them: wait for it to announce itself on the root window.
  await waitFor(() => {
    try {
      return /window id #/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' }));
    } catch {
      return false;
    }
  }, { what: 'the window manager' });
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
      bus.kill();
      xvfb.kill();
      await removeWhenQuiet(home);
    },
  };
}

/**
 * Starts the host (the built one unless `exe` names another) in the session with tracing on
 * ({env} adds to or, with undefined values, removes from the session's environment); returns
 * {proc, output(), exited} at once.
 */
export function launchHost(x, { env = {}, cwd, exe = HOST } = {}) {
  const merged = { ...x.env, TOLVANE_TRACE: '1', ...env };
  for (const [name, value] of Object.entries(merged)) if (value === undefined) delete merged[name];
  const proc = spawn(exe, [], { env: merged, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return { proc, exited, output: () => out };
}

/** The visible main windows of the session. */
export function mainWindows(x) {
  try {
    return x.run('xdotool', ['search', '--onlyvisible', '--name', '^Tolvane Calculator$']).trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/** Runs the host in the session; resolves once the document has loaded. */
export async function startHost(x, options) {
  const { proc, exited, output } = launchHost(x, options);
  // A loaded machine may take many seconds to start the web view's processes.
  await waitFor(() => output().includes('document loaded') || proc.exitCode !== null,
    { what: 'the host to load its document', timeoutMs: 60000 });
  if (!output().includes('document loaded')) throw new Error(`the host ended before loading its document:\n${output()}`);
  const window = await waitFor(() => mainWindows(x)[0], { what: 'the main window' });
  return {
    proc, window, exited, output,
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
