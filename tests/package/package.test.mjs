// The Debian package, made by CPack from this build and never installed into the machine: its
// file list and metadata, the unpacked programs at work, and lintian's verdict.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { drumLoop, wavFile } from '../../ui/detect/engine/tests/fixtures.mjs';
import { startHost, startX, waitForPaint } from '../host/xsession.mjs';
import { checkInstalledTree, INSTALLED_FILES } from '../install/installed.mjs';

const BUILD = process.env.TOLVANE_BUILD;
let work;
let deb;
let root;

const dpkgDeb = (...args) => execFileSync('dpkg-deb', args, { encoding: 'utf8' });

before(() => {
  assert.ok(BUILD, 'TOLVANE_BUILD must name the build folder');
  work = mkdtempSync(path.join(tmpdir(), 'tolvane-deb-'));
  execFileSync('cpack', ['-G', 'DEB', '--config', path.join(BUILD, 'CPackConfig.cmake'), '-B', work], { encoding: 'utf8' });
  deb = path.join(work, readdirSync(work).find((name) => name.endsWith('.deb')));
  root = path.join(work, 'root');
  dpkgDeb('-x', deb, root);
});

after(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the package holds the desktop install under /usr', () => {
  const listed = dpkgDeb('-c', deb).trim().split('\n')
    .map((line) => line.split(/\s+/).slice(5).join(' '))
    .filter((name) => !name.endsWith('/'))
    .map((name) => name.replace(/^\.\//, ''))
    .sort();
  assert.deepEqual(listed, INSTALLED_FILES.map((name) => `usr/${name}`));
});

test('its metadata names the package, its version and what it needs to run', () => {
  const field = (name) => dpkgDeb('-f', deb, name).trim();
  assert.equal(field('Package'), 'tolvane-calculator');
  assert.equal(field('Version'), '1.3.0');
  assert.equal(field('Architecture'), execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim());
  assert.match(field('Description'), /^offline music calculator\n/);
  const depends = field('Depends').split(/,\s*/).map((entry) => entry.split(' ')[0]);
  // Found by dpkg-shlibdeps from the programs' libraries ...
  for (const library of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsndfile1', 'libbrotli1', 'libc6', 'libstdc++6']) {
    assert.ok(depends.includes(library), `${library} in ${depends}`);
  }
  // ... and named for the web view's decoders, which no program links.
  for (const plugins of ['gstreamer1.0-plugins-base', 'gstreamer1.0-plugins-good']) {
    assert.ok(depends.includes(plugins), `${plugins} in ${depends}`);
  }
});

test('the unpacked tree passes its validators', () => {
  checkInstalledTree(path.join(root, 'usr'));
});

test('the unpacked tolvane-bpm analyses a file', () => {
  const file = path.join(work, 'loop.wav');
  writeFileSync(file, wavFile([drumLoop({ bpm: 120, durationS: 16 })], 44100, 16));
  const { status, stdout, stderr } = spawnSync(path.join(root, 'usr/bin/tolvane-bpm'), [file], { encoding: 'utf8' });
  assert.equal(status, 0, stderr);
  assert.match(stdout, /^\S+loop\.wav: 120 BPM {2}confidence /);
});

test('the unpacked host starts and paints under Xvfb', async () => {
  const x = await startX();
  try {
    const app = await startHost(x, { exe: path.join(root, 'usr/bin/tolvane-calculator') });
    await waitForPaint(x, app);
    await app.stop();
  } finally {
    await x.close();
  }
});

test('lintian finds no errors', () => {
  const { status, stdout, stderr } = spawnSync('lintian', ['--fail-on', 'error', deb], { encoding: 'utf8' });
  assert.equal(status, 0, stdout + stderr);
  assert.doesNotMatch(stdout, /^E: /m);
});
