// The real host under Xvfb: one instance at a time, and the folders it keeps its settings in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchHost, mainWindows, startHost, startX, waitFor } from './xsession.mjs';

const windowState = (x, id) => x.run('xprop', ['-id', id, 'WM_STATE']);
// Until the window manager names an active window, xdotool fails instead of printing none.
const activeWindow = (x) => {
  try {
    return x.run('xdotool', ['getactivewindow']).trim();
  } catch {
    return '';
  }
};

test('a second start brings the open window to the front and opens none of its own', async () => {
  const x = await startX();
  try {
    const first = await startHost(x);
    x.run('xdotool', ['windowminimize', '--sync', first.window]);
    assert.match(windowState(x, first.window), /window state: Iconic/);

    const second = launchHost(x);
    const { code } = await second.exited;
    assert.equal(code, 0, second.output());
    assert.match(second.output(), /handed over to the running instance/);
    assert.doesNotMatch(second.output(), /window shown/);

    await waitFor(() => first.output().includes('presented the open window'), { what: 'the first window to be presented' });
    await waitFor(() => /window state: Normal/.test(windowState(x, first.window)), { what: 'the window to be restored' });
    await waitFor(() => activeWindow(x) === first.window, { what: 'the window to take the focus' });
    assert.deepEqual(mainWindows(x), [first.window]);
    await first.stop();
  } finally {
    await x.close();
  }
});

test('two starts at the same moment make one window', async () => {
  const x = await startX();
  try {
    const hosts = [launchHost(x), launchHost(x)];
    // One of them hands over and ends; the other opens the window.
    const ended = await Promise.race(hosts.map((h, i) => h.exited.then((result) => ({ ...result, i }))));
    assert.equal(ended.code, 0, hosts[ended.i].output());
    const running = hosts[1 - ended.i];
    await waitFor(() => running.output().includes('document loaded'), { what: 'the window', timeoutMs: 60000 });
    await waitFor(() => mainWindows(x).length === 1, { what: 'one window' });
    assert.equal(running.proc.exitCode, null);
    running.proc.kill('SIGTERM');
    await running.exited;
  } finally {
    await x.close();
  }
});

test('a data folder that cannot be written is reported on stderr and the window still opens', async () => {
  const x = await startX();
  try {
    const blocker = join(x.home, 'not-a-folder');
    writeFileSync(blocker, 'a file where the data folder would go');
    const host = await startHost(x, { env: { XDG_DATA_HOME: blocker } });
    assert.match(host.output(),
      /^Tolvane Calculator: cannot keep settings in \S+not-a-folder\/tolvane-calculator \(.+\); saved settings are not restored and changes are not saved$/m);
    assert.equal(mainWindows(x).length, 1);
    await host.stop();
  } finally {
    await x.close();
  }
});

// With HOME empty and no XDG folders the libraries would build relative paths, and the
// app's folders would appear inside the folder it was started from. It falls back to the
// account's home instead; to leave a real home untouched, this runs only where the app
// has no folder there yet, and removes what it made.
const accountData = join(homedir(), '.local', 'share', 'tolvane-calculator');
const accountCache = join(homedir(), '.cache', 'tolvane-calculator');
test('an empty HOME keeps the folders out of the working folder', {
  skip: (existsSync(accountData) || existsSync(accountCache)) && 'this account already has Tolvane Calculator folders',
}, async () => {
  const x = await startX();
  const cwd = mkdtempSync(join(tmpdir(), 'tolvane-cwd-'));
  try {
    const host = await startHost(x, {
      cwd,
      env: { HOME: '', XDG_DATA_HOME: undefined, XDG_CACHE_HOME: undefined, XDG_CONFIG_HOME: undefined },
    });
    assert.match(host.output(), /^tolvane: data folder \/\S+$/m);
    await host.stop();
    assert.deepEqual(readdirSync(cwd), []);
  } finally {
    rmSync(cwd, { recursive: true, force: true });
    rmSync(accountData, { recursive: true, force: true });
    rmSync(accountCache, { recursive: true, force: true });
    await x.close();
  }
});
