// The held-out set's labels come from the tempo maps of MIDI files that people wrote.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { deflateSync } from 'node:zlib';

import { planLoops } from './corpus.mjs';
import { gridAdherence, midiTimeline, PROJECT_LOOPS, projectTempo, steadiestStretch } from './heldout.mjs';

const varLen = (v) => {
  const bytes = [v & 0x7f];
  for (v >>= 7; v; v >>= 7) bytes.unshift((v & 0x7f) | 0x80);
  return bytes;
};
const tempo = (bpm) => { const us = Math.round(60e6 / bpm); return [0xff, 0x51, 0x03, us >> 16, (us >> 8) & 0xff, us & 0xff]; };
const meter = (n, d) => [0xff, 0x58, 0x04, n, Math.log2(d), 24, 8];
function track(events) {
  const body = events.flatMap(([delta, bytes]) => [...varLen(delta), ...bytes]).concat([0, 0xff, 0x2f, 0]);
  return [0x4d, 0x54, 0x72, 0x6b, body.length >>> 24, (body.length >> 16) & 0xff, (body.length >> 8) & 0xff, body.length & 0xff, ...body];
}
const midi = (division, ...tracks) => Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, tracks.length, division >> 8, division & 0xff, ...tracks.flat()]);

test('reads tempos and meters past sysex, meta and running-status events', () => {
  const file = midi(96,
    track([[0, [0xf0, 0x05, 0x7e, 0x7f, 0x09, 0x01, 0xf7]], [0, [0xff, 0x7f, 0x02, 0x41, 0x42]], [0, meter(6, 8)], [200, tempo(90)]]),
    // Running status, also across a meta event as some sequencers write it.
    track([[0, [0x90, 60, 100]], [48, [62, 100]], [0, [0xff, 0x01, 0x00]], [10, [64, 100]], [38, [0x80, 60, 0]], [0, [0x90, 64, 0]], [100, [0xc0, 5]], [0, [0x90, 67, 90]]]));
  const t = midiTimeline(file);
  assert.deepEqual(t.tempos, [{ tick: 200, usPerBeat: Math.round(60e6 / 90) }]);
  assert.deepEqual(t.meters, [{ tick: 0, numerator: 6, denominator: 8 }]);
  assert.equal(t.end, 200);
  // Note-ons with a velocity; one of velocity 0 is a note-off.
  assert.deepEqual(t.notes, [0, 48, 58, 196]);
});

test('tells notes sequenced on a grid of the beats from notes played in without the tempo', () => {
  const division = 480;
  const at = (count, tick) => Array.from({ length: count }, (_, i) => tick(i));
  // Sixteenths, thirty-seconds and triplet eighths, all 7 ticks late; and 400 notes at ticks
  // that keep to no grid (a fixed pseudo-random sequence).
  const straight = at(200, (i) => i * 120 + (i % 3) * 60 + 7);
  const triplets = at(200, (i) => i * 160 + 7);
  let x = 1;
  const played = at(400, () => { x = (x * 48271) % 2147483647; return x % (division * 64); });
  assert.ok(gridAdherence({ division, notes: straight }) > 0.99);
  assert.ok(gridAdherence({ division, notes: triplets }) > 0.99);
  assert.ok(gridAdherence({ division, notes: played }) < 0.2);
  assert.equal(gridAdherence({ division, notes: [] }), 0);
});

test('labels a piece by its longest stretch at one tempo, the dotted quarter in compound meters', () => {
  const cases = [
    // 8 beats at the default 120 (4 s), then 32 at 100 (19.2 s): the second stretch.
    { events: [[768, tempo(100)], [3072, tempo(100)]], meters: [], end: 3840, want: { from: 4, to: 23.2, bpm: 100 } },
    // A played map nudges the tempo by a fraction: one stretch at its mean tempo.
    { events: [[0, tempo(120)], [960, tempo(120.3)]], meters: [], end: 1920, want: { from: 0, bpm: (60 * 20) / (5 + (10 * Math.round(60e6 / 120.3)) / 1e6) } },
    { events: [[0, tempo(120)]], meters: [meter(12, 8)], end: 960, want: { from: 0, bpm: 80 } },
  ];
  for (const { events, meters, end, want } of cases) {
    const t = midiTimeline(midi(96, track([...meters.map((m) => [0, m]), ...events, [end - events.reduce((s, [d]) => s + d, 0), [0xff, 0x01, 0x00]]])));
    const got = steadiestStretch(t);
    assert.ok(Math.abs(got.bpm - want.bpm) < 1e-3, `${got.bpm} vs ${want.bpm}`);
    assert.ok(Math.abs(got.from - want.from) < 1e-3);
    if (want.to) assert.ok(Math.abs(got.to - want.to) < 1e-3);
  }
});

test('reads the tempo of a program\'s project, plain or compressed, and leaves out one whose tempo moves', () => {
  const lmms = (head, body = '') => `<?xml version="1.0"?>\n<lmms-project version="1.0"><head ${head}/><song>${body}</song></lmms-project>`;
  const plain = lmms('timesig_denominator="4" bpm="174" timesig_numerator="4" mastervol="100"');
  assert.deepEqual(projectTempo('lmms', Buffer.from(plain)), { bpm: 174, meter: '4/4' });
  // Compressed: the length of the text in 4 bytes, big-endian, then the zlib stream.
  const text = Buffer.from(lmms('bpm="87" timesig_numerator="6" timesig_denominator="8"'));
  const length = Buffer.alloc(4);
  length.writeUInt32BE(text.length);
  assert.deepEqual(projectTempo('lmms', Buffer.concat([length, deflateSync(text)])), { bpm: 87, meter: '6/8' });
  assert.throws(() => projectTempo('lmms', Buffer.from(lmms('bpm="140"', '<bpm id="7" value="140"/>'))), /automated/);

  const song = (timeline) => Buffer.from(`<?xml version="1.0"?>\n<song><bpm>98</bpm><BPMTimeLine>${timeline}</BPMTimeLine></song>`);
  assert.deepEqual(projectTempo('hydrogen', song('')), { bpm: 98, meter: null });
  assert.throws(() => projectTempo('hydrogen', song('<newBPM><BAR>8</BAR><BPM>120</BPM></newBPM>')), /changes/);
});

test('the projects\' loops are whole bars from bars 8, 16 and 24 of the 4/4 projects', () => {
  const project = (id, family, meter, lengthS) => ({ id, family, meter, bpm: 120, lengthS, path: `${id}.wav` });
  const manifest = [
    project('song', 'lmms', '4/4', 55),  // at 120 a bar is 2 s: bar 24 starts at 48 s
    project('drums', 'hydrogen', null, 120),
    project('waltz', 'lmms', '3/4', 120),
    project('tune', 'openmsx', '4/4', 120),
  ];
  const loops = planLoops(manifest, 'out', PROJECT_LOOPS);
  assert.deepEqual(loops.map(({ loop }) => loop.id), [
    'song-at8-1bar', 'song-at8-2bar', 'song-at8-4bar', 'song-at16-1bar', 'song-at16-2bar', 'song-at16-4bar',
    'song-at24-1bar', 'song-at24-2bar',  // four bars from 48 s would end after the render
  ]);
  const at16 = loops.find(({ loop }) => loop.id === 'song-at16-2bar');
  assert.deepEqual([at16.from, at16.samples, at16.loop.loopBars, at16.loop.path], [32 * 22050, 4 * 22050, 2, 'out/song-at16-2bar.wav']);
});
