// Checks shared by the DESTDIR install and the unpacked Debian package.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

const THEME_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

/** What the desktop install puts under its prefix, sorted. */
export const INSTALLED_FILES = [
  'bin/tolvane-bpm',
  'bin/tolvane-calculator',
  'share/applications/app.tolvane.calculator.desktop',
  'share/doc/tolvane-calculator/changelog.gz',
  'share/doc/tolvane-calculator/copyright',
  ...THEME_SIZES.map((size) => `share/icons/hicolor/${size}x${size}/apps/app.tolvane.calculator.png`),
  'share/icons/hicolor/scalable/apps/app.tolvane.calculator.svg',
  'share/man/man1/tolvane-bpm.1.gz',
  'share/man/man1/tolvane-calculator.1.gz',
  'share/metainfo/app.tolvane.calculator.metainfo.xml',
].sort();

/** Every file under `root`, as sorted paths relative to it. */
export function installedFiles(root) {
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((entry) => !entry.isDirectory())
    .map((entry) => path.relative(root, path.join(entry.path ?? entry.parentPath, entry.name)))
    .sort();
}

function ok(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
  return result;
}

/** Width and height of a PNG file, from its header. */
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG', file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

/** The desktop entry, the AppStream file, the icons and the manual page under an installed prefix. */
export function checkInstalledTree(prefix) {
  const share = path.join(prefix, 'share');
  const validated = ok('desktop-file-validate', [path.join(share, 'applications/app.tolvane.calculator.desktop')]);
  // Its one hint (two main categories, AudioVideo and Utility) is the category list asked for.
  assert.doesNotMatch(validated.stdout + validated.stderr, /(error|warning):/);
  ok('appstreamcli', ['validate', '--no-net', path.join(share, 'metainfo/app.tolvane.calculator.metainfo.xml')]);

  for (const size of THEME_SIZES) {
    assert.deepEqual(pngSize(path.join(share, `icons/hicolor/${size}x${size}/apps/app.tolvane.calculator.png`)), [size, size]);
  }
  assert.match(readFileSync(path.join(share, 'icons/hicolor/scalable/apps/app.tolvane.calculator.svg'), 'utf8'), /^<svg [^>]*viewBox=/);

  const man = ok('man', ['--warnings', '-E', 'UTF-8', '-l', path.join(share, 'man/man1/tolvane-bpm.1.gz')]);
  assert.equal(man.stderr, '', 'man has no warnings');
  assert.match(man.stdout, /tolvane-bpm - detect the tempo of audio files/);
  assert.match(man.stdout, /-j, --jobs N/);
}
