// tolvane-bpm on files generated here. TOLVANE_BPM names the built binary.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { drumLoop, wavFile } from '../../ui/detect/engine/tests/fixtures.mjs';

const BIN = process.env.TOLVANE_BPM;
let dir;

function run(...args) {
  const { status, stdout, stderr } = spawnSync(BIN, args, { cwd: dir, encoding: 'utf8' });
  return { status, stdout, stderr, lines: stdout.split('\n').filter(Boolean) };
}

function hasSox() {
  return spawnSync('sox', ['--version']).status === 0;
}

before(() => {
  assert.ok(BIN, 'TOLVANE_BPM must name the tolvane-bpm binary');
  dir = mkdtempSync(path.join(tmpdir(), 'tolvane-bpm-'));
  // Exactly 8 bars at 120 BPM, stereo 16-bit: the app shows "120" and snaps to 8 bars.
  const loop = drumLoop({ bpm: 120, durationS: 16 });
  writeFileSync(path.join(dir, 'loop120.wav'), wavFile([loop, loop], 44100, 16));
  // 128 BPM, not a whole number of bars.
  writeFileSync(path.join(dir, 'beat128.wav'), wavFile([drumLoop({ bpm: 128, durationS: 21.3, sampleRate: 48000 })], 48000));
  writeFileSync(path.join(dir, 'short.wav'), wavFile([drumLoop({ bpm: 120, durationS: 1 })], 44100, 16));
  // A WAV header that promises far more than the file holds, then noise.
  const corrupt = wavFile([new Float32Array(10)], 44100, 16);
  corrupt.writeUInt16LE(77, 20);
  writeFileSync(path.join(dir, 'corrupt.wav'), corrupt);
  writeFileSync(path.join(dir, 'notes.txt'), 'not audio');
  mkdirSync(path.join(dir, 'pack', 'drums'), { recursive: true });
  writeFileSync(path.join(dir, 'pack', 'drums', 'b.WAV'), wavFile([loop], 44100, 16));
  writeFileSync(path.join(dir, 'pack', 'a.wav'), wavFile([loop], 44100, 16));
  writeFileSync(path.join(dir, 'pack', '._a.wav'), 'resource fork, not audio');
  writeFileSync(path.join(dir, 'pack', 'readme.txt'), 'not audio');
});

after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('tolvane-bpm', () => {
  test('prints one line per file with the tempo as the app shows it', () => {
    const { status, lines, stderr } = run('loop120.wav', 'beat128.wav');
    assert.equal(status, 0, stderr);
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^loop120\.wav: 120 BPM {2}confidence \d+% \((High|Medium|Low)\) {2}downbeat [0-3] {2}beat offset \d+\.\d{3} s {2}snapped to 8 bars/);
    assert.match(lines[1], /^beat128\.wav: 128 BPM {2}confidence /);
    assert.doesNotMatch(lines[1], /snapped/);
    // Not a terminal: no progress line.
    assert.equal(stderr, '');
  });

  test('a file that cannot be decoded or analysed gets one error line and the others go on', () => {
    const { status, lines, stderr } = run('corrupt.wav', 'loop120.wav', 'short.wav', 'missing.wav');
    assert.equal(status, 1);
    assert.equal(lines.length, 1);
    assert.match(lines[0], /^loop120\.wav: 120 BPM/);
    const errors = stderr.trimEnd().split('\n');
    assert.match(errors[0], /^tolvane-bpm: corrupt\.wav: cannot decode: \S.*$/);
    assert.deepEqual(errors.slice(1), [
      'tolvane-bpm: short.wav: File is too short to detect a tempo',
      'tolvane-bpm: missing.wav: no such file',
    ]);
  });

  test('--json prints one object per file, errors included', () => {
    const { status, lines } = run('--json', 'loop120.wav', 'corrupt.wav');
    assert.equal(status, 1);
    const [good, bad] = lines.map((line) => JSON.parse(line));
    assert.equal(good.file, 'loop120.wav');
    assert.equal(good.tempo, 120);
    assert.equal(good.bpm, 120);
    assert.deepEqual(good.snapped, { beats: 32, bars: 8 });
    assert.ok(good.confidence >= 0 && good.confidence <= 1);
    assert.ok(Array.isArray(good.alternatives));
    assert.equal(bad.file, 'corrupt.wav');
    assert.match(bad.error, /^cannot decode: /);
  });

  test('folders are walked with -r only, for audio files in name order', () => {
    const flat = run('pack');
    assert.equal(flat.status, 1);
    assert.equal(flat.stdout, '');
    assert.match(flat.stderr, /^tolvane-bpm: pack: is a folder \(use -r/);

    const walked = run('-r', 'pack');
    assert.equal(walked.status, 0, walked.stderr);
    assert.deepEqual(walked.lines.map((line) => line.split(':')[0]), [
      path.join('pack', 'a.wav'),
      path.join('pack', 'drums', 'b.WAV'),
    ]);
  });

  test('decodes the other formats the app accepts', { skip: !hasSox() && 'sox is not installed' }, () => {
    const names = [];
    for (const extension of ['flac', 'aiff', 'ogg', 'mp3']) {
      const name = `beat128.${extension}`;
      const converted = spawnSync('sox', ['beat128.wav', '-b', '16', name], { cwd: dir, encoding: 'utf8' });
      assert.equal(converted.status, 0, converted.stderr);
      names.push(name);
    }
    const { status, lines, stderr } = run('--json', ...names);
    assert.equal(status, 0, stderr);
    for (const line of lines) {
      const result = JSON.parse(line);
      assert.ok(Math.abs(result.bpm - 128) < 0.05, `${result.file}: ${result.bpm}`);
    }
  });

  test('usage errors exit with 2, --help documents the exit status', () => {
    for (const args of [[], ['--frobnicate', 'loop120.wav']]) {
      const { status, stderr } = run(...args);
      assert.equal(status, 2, args.join(' '));
      assert.match(stderr, /--help/);
    }
    const help = run('--help');
    assert.equal(help.status, 0);
    assert.match(help.stdout, /^Usage: tolvane-bpm /);
    assert.match(help.stdout, /Exit status:\n {2}0 .*\n {2}1 .*\n {2}2 /);
  });

  test('non-finite samples of a float file are read as silence and counted', () => {
    const loop = drumLoop({ bpm: 120, durationS: 16 });
    loop[1000] = NaN;
    loop[200000] = Infinity;
    loop[400000] = -Infinity;
    writeFileSync(path.join(dir, 'broken.wav'), wavFile([loop], 44100, 32));
    const text = run('broken.wav');
    assert.equal(text.status, 0, text.stderr);
    assert.match(text.lines[0], /^broken\.wav: 120 BPM .*  3 non-finite samples read as silence$/);
    const json = run('--json', 'broken.wav', 'loop120.wav');
    const [broken, clean] = json.lines.map((line) => JSON.parse(line));
    assert.equal(broken.tempo, 120);
    assert.equal(broken.nonFiniteSamples, 3);
    assert.equal(clean.nonFiniteSamples, 0);
  });

  test('names that are not regular files are refused at once, and the files after them are read', () => {
    spawnSync('mkfifo', [path.join(dir, 'fifo.wav')]);
    const { status, stdout, stderr, error } = spawnSync(BIN, ['loop120.wav', 'fifo.wav', '/dev/null', 'beat128.wav'],
      { cwd: dir, encoding: 'utf8', timeout: 120000 });
    assert.equal(error, undefined, 'tolvane-bpm did not finish');
    assert.equal(status, 1);
    assert.deepEqual(stdout.split('\n').filter(Boolean).map((line) => line.split(':')[0]), ['loop120.wav', 'beat128.wav']);
    assert.equal(stderr,
      'tolvane-bpm: fifo.wav: not a regular file (a FIFO)\n' +
      'tolvane-bpm: /dev/null: not a regular file (a character device)\n');
  });

  test('"-" reads standard input once, whatever the format, and the help says so', () => {
    const piped = spawnSync(BIN, ['--json', '-', 'loop120.wav', '-'],
      { cwd: dir, input: wavFile([drumLoop({ bpm: 128, durationS: 21.3, sampleRate: 48000 })], 48000), encoding: 'utf8' });
    assert.equal(piped.status, 1);
    const [stdin, file, again] = piped.stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    assert.equal(stdin.file, '-');
    assert.equal(stdin.tempo, 128);
    assert.equal(file.file, 'loop120.wav');
    assert.deepEqual(again, { file: '-', error: 'standard input was already read for an earlier "-"' });
    assert.match(run('--help').stdout, /A FILE of "-" reads standard input/);
  });

  test('file names reach the output intact in JSON and harmless in text', () => {
    const names = {
      newline: 'line\nbreak.wav',
      escape: 'red\x1b[31m.wav',
      latin1: Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x2e, 0x77, 0x61, 0x76]), // "café.wav" in Latin-1
      utf8: 'café ♩.wav',
    };
    const folder = path.join(dir, 'names');
    mkdirSync(folder);
    const loop = wavFile([drumLoop({ bpm: 120, durationS: 16 })], 44100, 16);
    const folderBytes = Buffer.from(folder + '/');
    for (const name of Object.values(names)) {
      writeFileSync(Buffer.isBuffer(name) ? Buffer.concat([folderBytes, name]) : path.join(folder, name), loop);
    }
    const json = spawnSync(BIN, ['--json', '-r', 'names'], { cwd: dir });
    assert.equal(json.status, 0, json.stderr.toString());
    const text = new TextDecoder('utf-8', { fatal: true }).decode(json.stdout);
    const records = text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    assert.equal(records.length, 4);
    const byHex = records.find((r) => r.fileHex);
    assert.equal(byHex.file, 'names/caf\ufffd.wav');
    assert.deepEqual(Buffer.from(byHex.fileHex, 'hex'), Buffer.concat([Buffer.from('names/'), names.latin1]));
    assert.deepEqual(records.filter((r) => !r.fileHex).map((r) => r.file).sort(),
      [names.escape, names.newline, names.utf8].map((n) => `names/${n}`).sort());

    const plain = spawnSync(BIN, ['-r', 'names', 'no\x1b[2Jsuch.wav'], { cwd: dir, encoding: 'latin1' });
    const lines = plain.stdout.split('\n').filter(Boolean);
    assert.equal(lines.length, 4);
    assert.ok(!/[\x00-\x1f\x7f]/.test(plain.stdout.replace(/\n/g, '') + plain.stderr.replace(/\n$/, '')), 'control characters');
    assert.ok(lines.some((line) => line.startsWith('names/line\\nbreak.wav: 120 BPM')));
    assert.ok(lines.some((line) => line.startsWith('names/red\\x1b[31m.wav: 120 BPM')));
    assert.ok(lines.some((line) => line.startsWith('names/caf\\xe9.wav: 120 BPM')));
    assert.equal(plain.stderr, 'tolvane-bpm: no\\x1b[2Jsuch.wav: no such file\n');
  });

  // Root reads everything, so there the command runs as the unprivileged "nobody".
  const asRoot = process.getuid?.() === 0;
  test('an unreadable file and a file in an unreadable folder read the same', {
    skip: asRoot && spawnSync('setpriv', ['--version']).status !== 0 && 'setpriv is not installed',
  }, () => {
    const open = mkdtempSync(path.join(tmpdir(), 'tolvane-bpm-perm-'));
    try {
      mkdirSync(path.join(open, 'locked'));
      writeFileSync(path.join(open, 'locked', 'in.wav'), 'x');
      writeFileSync(path.join(open, 'closed.wav'), 'x');
      chmodSync(path.join(open, 'closed.wav'), 0o000);
      chmodSync(path.join(open, 'locked'), 0o000);
      chmodSync(open, 0o755);
      const args = ['closed.wav', 'locked/in.wav', 'locked'];
      const { stderr } = asRoot
        ? spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', BIN, '-r', ...args], { cwd: open, encoding: 'utf8' })
        : spawnSync(BIN, ['-r', ...args], { cwd: open, encoding: 'utf8' });
      assert.equal(stderr,
        'tolvane-bpm: closed.wav: cannot read: permission denied\n' +
        'tolvane-bpm: locked/in.wav: cannot read: permission denied\n' +
        'tolvane-bpm: locked: cannot read: permission denied\n');
    } finally {
      chmodSync(path.join(open, 'locked'), 0o755);
      rmSync(open, { recursive: true, force: true });
    }
  });

  test('a file named like an option is read after --', () => {
    writeFileSync(path.join(dir, '-x.wav'), wavFile([drumLoop({ bpm: 120, durationS: 16 })], 44100, 16));
    const { status, lines, stderr } = run('--', '-x.wav');
    assert.equal(status, 0, stderr);
    assert.match(lines[0], /^-x\.wav: 120 BPM/);
  });
});

describe('tolvane-bpm -j', () => {
  let library;

  before(() => {
    // A small library: tempos 90..170 in two folders, with broken files mixed in.
    library = path.join(dir, 'library');
    mkdirSync(path.join(library, 'b-side'), { recursive: true });
    for (let i = 0; i < 10; i++) {
      const bpm = 90 + 8 * i;
      const folder = i % 3 === 0 ? path.join(library, 'b-side') : library;
      const loop = drumLoop({ bpm, durationS: 4 + (i % 4) * 3, seed: i + 1 });
      writeFileSync(path.join(folder, `${String(i).padStart(2, '0')}-${bpm}.wav`), wavFile([loop], 44100, 16));
    }
    writeFileSync(path.join(library, '03-empty.wav'), Buffer.alloc(0));
    writeFileSync(path.join(library, '05-text.mp3'), 'not audio at all');
    writeFileSync(path.join(library, 'b-side', '07-short.wav'), wavFile([drumLoop({ bpm: 120, durationS: 1 })], 44100, 16));
  });

  test('gives every file its line in input order, exactly as one at a time does', () => {
    for (const format of [[], ['--json']]) {
      const single = run('-j', '1', ...format, '-r', 'library', 'missing.wav', 'loop120.wav');
      const parallel = run('-j', '4', ...format, '-r', 'library', 'missing.wav', 'loop120.wav');
      assert.equal(single.status, 1, single.stderr);
      assert.equal(parallel.status, 1, parallel.stderr);
      assert.equal(parallel.stdout, single.stdout);
      assert.equal(parallel.stderr, single.stderr);
      // Ten good files of the library and the loop after it; four failures.
      const good = single.lines.filter((line) => !line.includes('"error"'));
      assert.equal(good.length, 11, single.stdout);
      assert.equal(single.stderr.trimEnd().split('\n').length, 4, single.stderr);
    }
    const { lines } = run('-j4', '--json', '-r', 'library');
    const files = lines.map((line) => JSON.parse(line).file);
    assert.deepEqual(files, [...files].sort());
    assert.equal(files.length, 13);
  });

  test('-j takes a whole number of files from 1 up', () => {
    for (const args of [['-j', '0'], ['-j', 'x'], ['--jobs=2.5'], ['-j']]) {
      const { status, stderr } = run(...args, 'loop120.wav');
      assert.equal(status, 2, args.join(' '));
      assert.match(stderr, /^tolvane-bpm: (-j|--jobs) takes a number of files from 1 to \d+\n/);
    }
    for (const args of [['--jobs', '3'], ['--jobs=3'], ['-j3']]) {
      assert.match(run(...args, 'loop120.wav').stdout, /^loop120\.wav: 120 BPM/, args.join(' '));
    }
  });

  test('Ctrl-C stops between two lines', async () => {
    // The same file many times over: far more work than the signal takes to arrive.
    const names = Array(300).fill('beat128.wav');
    const child = spawn(BIN, ['-j', '2', '--json', ...names], { cwd: dir });
    let stdout = '';
    child.stdout.setEncoding('utf8');
    const closed = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
    await new Promise((resolve) => {
      child.stdout.on('data', (chunk) => {
        stdout += chunk;
        resolve();
      });
    });
    child.kill('SIGINT');
    const { code } = await closed;
    assert.equal(code, 130);
    assert.ok(stdout.endsWith('\n'), 'the last line is whole');
    const lines = stdout.trimEnd().split('\n');
    assert.ok(lines.length < names.length, `${lines.length} lines`);
    for (const line of lines) assert.equal(JSON.parse(line).tempo, 128);
  });

  test('a terminal shows files done of all and the time since the start', { skip: !hasScript() && 'script is not installed' }, () => {
    // script(1) gives the command a terminal; its output is what the terminal received.
    const command = `"${BIN}" -j 2 loop120.wav beat128.wav corrupt.wav loop120.wav`;
    const { status, stdout } = spawnSync('script', ['-qfec', command, '/dev/null'], { cwd: dir, encoding: 'utf8' });
    assert.equal(status, 1, stdout);
    assert.match(stdout, /\[[0-3]\/4\] 0:0\d {2}\S+\.wav/);
    // Every report starts on a cleared line and stays whole.
    const shown = stdout.split(/\r\n|\r\x1b\[K/).filter((text) => text && !text.startsWith('['));
    assert.deepEqual(shown.map((text) => text.replace(/:.*/, '')), ['loop120.wav', 'beat128.wav', 'tolvane-bpm', 'loop120.wav']);
    assert.ok(stdout.endsWith('\r\x1b[K') || stdout.endsWith('\n'), JSON.stringify(stdout.slice(-20)));
  });
});

function hasScript() {
  return spawnSync('script', ['--version']).status === 0;
}
