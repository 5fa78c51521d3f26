// `cmake --install` into a throw-away DESTDIR: what lands where, the validators of the desktop
// entry and the AppStream file, the manual page, and the installed programs running from there.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startHost, startX, waitForPaint } from '../host/xsession.mjs';
import { checkInstalledTree, INSTALLED_FILES, installedFiles } from './installed.mjs';

const BUILD = process.env.TOLVANE_BUILD;
let destdir;
let prefix;

before(() => {
  assert.ok(BUILD, 'TOLVANE_BUILD must name the build folder');
  destdir = mkdtempSync(path.join(tmpdir(), 'tolvane-install-'));
  // The default prefix, as a user's `cmake --install build` gets it.
  execFileSync('cmake', ['--install', BUILD, '--prefix', '/usr/local'], {
    env: { ...process.env, DESTDIR: destdir }, encoding: 'utf8',
  });
  prefix = path.join(destdir, 'usr/local');
});

after(() => {
  if (destdir) rmSync(destdir, { recursive: true, force: true });
});

test('puts exactly the programs, menu entry, icons, AppStream file, manual page and notice in place', () => {
  assert.deepEqual(installedFiles(prefix), INSTALLED_FILES);
});

test('the installed tree passes its validators and the manual page renders', () => {
  checkInstalledTree(prefix);
});

test('the installed programs run from there, without the build folder', async () => {
  const bpm = spawnSync(path.join(prefix, 'bin/tolvane-bpm'), ['--help'], { encoding: 'utf8' });
  assert.equal(bpm.status, 0, bpm.stderr);
  const host = path.join(prefix, 'bin/tolvane-calculator');
  // Nothing the installed host needs is looked up under the build folder.
  assert.ok(!readFileSync(host).includes(path.resolve(BUILD)), 'the host names the build folder');

  const x = await startX();
  try {
    const app = await startHost(x, { exe: host });
    await waitForPaint(x, app);
    // The dock groups the window under the entry whose StartupWMClass names its class.
    const entry = readFileSync(path.join(prefix, 'share/applications/app.tolvane.calculator.desktop'), 'utf8');
    const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)[1];
    assert.match(x.run('xprop', ['-id', app.window, 'WM_CLASS']), new RegExp(`= "[^"]*", "${wmClass}"$`, 'm'));
    await app.stop();
  } finally {
    await x.close();
  }
});
