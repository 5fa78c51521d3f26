import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ascii } from '../shell/format.js';
import {
  DEGREES, PRESETS, SLOTS, chordName, degreeTriad, keyAt, keySelection, parseProgression, relativeName, ringDistance,
  sigNotes, sigText,
} from '../tools/harmony/keys.js';
import { nextTick, startSteady } from '../sound/steady.js';
import { LACQUER_20, segmentFill, segmentPath } from '../tools/harmony/wheel.js';

// [slot, major view, minor view]: name | long name | tonic pitch class | scale
const KEYS = [
  [0, 'C|C major|0|C D E F G A B', 'Am|A minor|9|A B C D E F G'],
  [1, 'G|G major|7|G A B C D E F♯', 'Em|E minor|4|E F♯ G A B C D'],
  [2, 'D|D major|2|D E F♯ G A B C♯', 'Bm|B minor|11|B C♯ D E F♯ G A'],
  [3, 'A|A major|9|A B C♯ D E F♯ G♯', 'F♯m|F♯ minor|6|F♯ G♯ A B C♯ D E'],
  [4, 'E|E major|4|E F♯ G♯ A B C♯ D♯', 'C♯m|C♯ minor|1|C♯ D♯ E F♯ G♯ A B'],
  [5, 'B|B major|11|B C♯ D♯ E F♯ G♯ A♯', 'G♯m|G♯ minor|8|G♯ A♯ B C♯ D♯ E F♯'],
  [6, 'F♯|F♯ major|6|F♯ G♯ A♯ B C♯ D♯ E♯', 'D♯m|D♯ minor|3|D♯ E♯ F♯ G♯ A♯ B C♯'],
  [7, 'D♭|D♭ major|1|D♭ E♭ F G♭ A♭ B♭ C', 'B♭m|B♭ minor|10|B♭ C D♭ E♭ F G♭ A♭'],
  [8, 'A♭|A♭ major|8|A♭ B♭ C D♭ E♭ F G', 'Fm|F minor|5|F G A♭ B♭ C D♭ E♭'],
  [9, 'E♭|E♭ major|3|E♭ F G A♭ B♭ C D', 'Cm|C minor|0|C D E♭ F G A♭ B♭'],
  [10, 'B♭|B♭ major|10|B♭ C D E♭ F G A', 'Gm|G minor|7|G A B♭ C D E♭ F'],
  [11, 'F|F major|5|F G A B♭ C D E', 'Dm|D minor|2|D E F G A B♭ C'],
];

test('selection: name, long name, tonic and scale of every slot in both modes', () => {
  for (const [i, ...views] of KEYS) {
    views.forEach((row, isMin) => {
      const [name, longName, tonicPC, scale] = row.split('|');
      const sel = keySelection(i, isMin === 1);
      const got = [sel.name, sel.longName, String(sel.tonicPC), sel.scale.join(' '), sel.isMin];
      assert.deepEqual(got, [name, longName, tonicPC, scale, isMin === 1], `slot ${i} ${isMin ? 'minor' : 'major'}`);
    });
  }
});

// An independent reading of a note name: letter plus sharps and flats.
const LETTER_PC = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const pcOf = (note) => {
  let pc = LETTER_PC[note[0]];
  for (const ch of note.slice(1)) pc += ch === '♯' ? 1 : ch === '♭' ? -1 : NaN;
  return (pc + 12) % 12;
};

test('the key data agrees with itself: scale steps, letters, signatures, tonic pitch classes', () => {
  for (let i = 0; i < 12; i++) {
    for (const isMin of [false, true]) {
      const sel = keySelection(i, isMin);
      const steps = sel.scale.map((n) => (pcOf(n) - sel.tonicPC + 12) % 12);
      assert.deepEqual(steps, [...sel.offsets], `${sel.longName}: the mode's offsets`);
      assert.equal(new Set(sel.scale.map((n) => n[0])).size, 7, `${sel.longName}: seven letters`);
      assert.equal(pcOf(sel.name.replace(/m$/, '')), sel.tonicPC, `${sel.longName}: tonic`);
    }
    const { acc, scale } = SLOTS[i];
    const accidentals = scale.filter((n) => n.length > 1).sort();
    assert.deepEqual(accidentals, [...sigNotes(acc)].sort(), `slot ${i}: signature notes are the scale's`);
    assert.equal(SLOTS[i].min, keySelection(i, true).scale[0] + 'm');
  }
});

test('signatures: text and notes at 0, 1♯, 6♯, 1♭ and 5♭', () => {
  const cases = [
    [0, '0', ''],
    [1, '1♯', 'F♯'],
    [6, '6♯', 'F♯ C♯ G♯ D♯ A♯ E♯'],
    [-1, '1♭', 'B♭'],
    [-5, '5♭', 'B♭ E♭ A♭ D♭ G♭'],
  ];
  for (const [acc, text, notes] of cases) {
    assert.equal(sigText(acc), text);
    assert.equal(sigNotes(acc).join(' '), notes, `sigNotes(${acc})`);
  }
  assert.equal(ascii(sigText(-5)), '5b');
});

test('chord names and their clipboard forms', () => {
  const cases = [
    [0, false, 'C Dm Em F G Am B°', 'C Dm Em F G Am B°', 'I ii iii IV V vi vii°'],
    [0, true, 'Am B° C Dm Em F G', 'Am B° C Dm Em F G', 'i ii° III iv v VI VII'],
    [6, false, 'F♯ G♯m A♯m B C♯ D♯m E♯°', 'F# G#m A#m B C# D#m E#°', 'I ii iii IV V vi vii°'],
    [6, true, 'D♯m E♯° F♯ G♯m A♯m B C♯', 'D#m E#° F# G#m A#m B C#', 'i ii° III iv v VI VII'],
    [7, false, 'D♭ E♭m Fm G♭ A♭ B♭m C°', 'Db Ebm Fm Gb Ab Bbm C°', 'I ii iii IV V vi vii°'],
    [10, true, 'Gm A° B♭ Cm Dm E♭ F', 'Gm A° Bb Cm Dm Eb F', 'i ii° III iv v VI VII'],
  ];
  for (const [i, isMin, names, asciiNames, romans] of cases) {
    const sel = keySelection(i, isMin);
    const got = [0, 1, 2, 3, 4, 5, 6].map((d) => chordName(sel, d));
    assert.equal(got.join(' '), names, `slot ${i} ${isMin ? 'minor' : 'major'}`);
    assert.equal(got.map(ascii).join(' '), asciiNames);
    assert.equal(sel.romans.join(' '), romans);
  }
});

test('relative, dominant and subdominant, wrapping across the top', () => {
  const cases = [
    [0, false, 'Am', 'G', 'F'],
    [0, true, 'C', 'Em', 'Dm'],
    [11, false, 'Dm', 'C', 'B♭'],
    [6, false, 'D♯m', 'D♭', 'B'],
    [7, true, 'D♭', 'Fm', 'D♯m'],
  ];
  for (const [i, isMin, rel, dom, sub] of cases) {
    const sel = keySelection(i, isMin);
    assert.deepEqual([relativeName(sel), keyAt(sel, 1), keyAt(sel, -1)], [rel, dom, sub], `slot ${i}`);
  }
});

test('chord roots in octave 3 with the concert pitch passed in', () => {
  const cases = [
    // [slot, minor, degree, A4, root Hz, quality]
    [4, false, 5, 440, 138.59, 'min'], // E major vi: C♯3, below the tonic E3
    [4, false, 0, 440, 164.81, 'maj'],
    [7, false, 0, 440, 138.59, 'maj'], // D♭ major tonic
    [0, false, 0, 432, 128.43, 'maj'],
    [0, true, 0, 440, 220, 'min'], // A minor tonic: A3
    [0, false, 6, 440, 246.94, 'dim'], // B3, the top of octave 3
    [0, true, 1, 440, 246.94, 'dim'],
    [11, true, 6, 440, 130.81, 'maj'], // D minor VII: C3, the bottom of octave 3
    [9, true, 2, 480, 169.71, 'maj'], // C minor III: E♭3 at A4 = 480
  ];
  for (const [i, isMin, d, a4, hz, quality] of cases) {
    const got = degreeTriad(keySelection(i, isMin), d, a4);
    assert.ok(Math.abs(got.rootHz - hz) < 0.005, `slot ${i} degree ${d}: ${got.rootHz} vs ${hz}`);
    assert.equal(got.quality, quality);
  }
  for (let i = 0; i < 12; i++) {
    for (const isMin of [false, true]) {
      for (let d = 0; d < 7; d++) {
        const { rootHz } = degreeTriad(keySelection(i, isMin), d, 440);
        assert.ok(rootHz >= 130.8 && rootHz < 246.95, `slot ${i} degree ${d} in octave 3`);
      }
    }
  }
});

test('presets: labels read the mode\'s numerals; values parse to degrees; junk does not', () => {
  for (const mode of ['maj', 'min']) {
    for (const p of PRESETS[mode]) {
      const degrees = parseProgression(p.value);
      assert.equal(degrees.map((d) => DEGREES[mode].romans[d]).join('–'), p.text);
    }
  }
  assert.deepEqual(parseProgression('1,4,0'), [1, 4, 0]);
  for (const junk of ['', '7', '0,,1', '0,1,', '-1', '1.5', 'a', null, undefined]) {
    assert.equal(parseProgression(junk), null, String(junk));
  }
});

test('wheel: segment outlines leave 2.8° between neighbours; colours follow the selection', () => {
  // Slot 0's outer segment: from −103.6° to −76.4° at radii 212 and 155.
  const pt = (r, deg) => [215 + r * Math.cos((deg * Math.PI) / 180), 215 + r * Math.sin((deg * Math.PI) / 180)];
  const nums = segmentPath(0, 155, 212).match(/-?\d+(\.\d+)?/g).map(Number);
  const expected = [...pt(212, -103.6), 212, 212, 0, 0, 1, ...pt(212, -76.4), ...pt(155, -76.4),
    155, 155, 0, 0, 0, ...pt(155, -103.6)];
  assert.equal(nums.length, expected.length);
  nums.forEach((v, k) => assert.ok(Math.abs(v - expected[k]) < 0.001, `number ${k}: ${v} vs ${expected[k]}`));

  const fills = (sel, isInner) => Array.from({ length: 12 }, (_, i) => {
    const f = segmentFill(i, isInner, sel);
    return f === 'var(--lacquer)' ? 'X' : f === LACQUER_20 ? 'o' : '.';
  }).join('');
  assert.equal(fills({ index: 0, isMin: false }, false), 'Xo.........o');
  assert.equal(fills({ index: 0, isMin: false }, true), 'o...........');
  assert.equal(fills({ index: 11, isMin: true }, true), 'o.........oX');
  assert.equal(fills({ index: 11, isMin: true }, false), '...........o');
  assert.deepEqual([ringDistance(0, 11), ringDistance(11, 0), ringDistance(3, 9), ringDistance(2, 10)], [1, 1, 6, 4]);
});

/** A hand-driven clock: run(ms) fires due timeouts in order, each at its own time or, after stall(ms), late. */
function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) {
      timers.set(++seq, { fn, at: now + ms });
      return seq;
    },
    clearTimeout: (h) => timers.delete(h),
    run(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = Math.max(now, due[1].at);
        due[1].fn();
      }
      now = end;
    },
    stall(ms) {
      now += ms;
    },
    pending: () => timers.size,
  };
}

test('steady timer: tick n at start + n × period, the fraction kept', () => {
  const clock = fakeClock();
  const ticks = [];
  const period = 120000 / 128; // 937.5 ms: two beats at 128 BPM
  const stop = startSteady(period, () => ticks.push(clock.now()), clock);
  clock.run(period * 16);
  assert.equal(ticks.length, 16);
  ticks.forEach((t, k) => assert.equal(t, Math.ceil((k + 1) * period), `tick ${k + 1}`));
  assert.equal(ticks[15], 15000, 'sixteen periods are exactly 15 s: no lost fraction');
  stop();
  clock.run(5000);
  assert.equal(ticks.length, 16);
  assert.equal(clock.pending(), 0);
});

test('steady timer: a stop from inside the tick ends it; late ticks do not shift the grid', () => {
  const clock = fakeClock();
  let count = 0;
  const stop = startSteady(1000, () => {
    if (++count === 3) stop();
  }, clock);
  clock.run(10000);
  assert.equal(count, 3);
  assert.equal(clock.pending(), 0);

  const cases = [
    // [start, period, slot, now] -> [next slot, wait]
    [0, 1000, 0, 0, 1, 1000],
    [0, 1000, 1, 1007, 2, 993], // late by 7 ms: the next is still due at 2000
    [0, 1000, 1, 999, 2, 1001], // early by 1 ms (a truncating timer)
    [0, 937.5, 1, 937.5, 2, 938], // 1875 − 937.5, rounded up
    [0, 1000, 0, 2500, 3, 500], // a stall of 2.5 periods skips slots 1 and 2
    [500, 400, 4, 2100, 5, 400],
  ];
  for (const [start, period, slot, now, next, wait] of cases) {
    assert.deepEqual(nextTick(start, period, slot, now), { slot: next, delayMs: wait }, `${slot} at ${now}`);
  }
});

test('steady timer: after a stall it plays one tick, not a burst', () => {
  const clock = fakeClock();
  const ticks = [];
  startSteady(300, () => ticks.push(clock.now()), clock);
  clock.run(300); // tick at 300
  clock.stall(2000); // the timer for 600 fires late, at 2300
  clock.run(0);
  clock.run(400);
  assert.deepEqual(ticks, [300, 2300, 2400, 2700]);
});
