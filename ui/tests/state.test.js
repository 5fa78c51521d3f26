import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { DEFAULTS, S, loadState, persist, savedText } from '../shell/state.js';

function memoryStorage(initial) {
  const data = new Map(initial === undefined ? [] : [['tolvane', initial]]);
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
}

const fresh = () => JSON.parse(savedText({ ...S, hOn: new Set(DEFAULTS.hOn), prog: [] }));

test('saved text keeps member order, sorts hOn, keeps prog order and shortest numbers', () => {
  const s = { ...fresh(), bpm: 128.5, cBars: 0.25, hOn: new Set([16, 3, 1]), prog: [4, 0, 4], fMin: true };
  const text = savedText(s);
  assert.equal(text,
    '{"tab":"tempo","bpm":128.5,"a4":440,"eN":8,"eK":3,"eR":0,"eNote":16,"cBars":0.25,"cPre":64,' +
    '"hPC":9,"hOct":1,"hOn":[1,3,16],"fIdx":0,"fMin":true,"prog":[4,0,4],"tetN":12,"tetRef":440,' +
    '"tetCompare":"12tet","statsOff":false}');
  assert.ok(!/\s/.test(text));
});

test('saved text never carries the transient player fields', () => {
  const keys = Object.keys(JSON.parse(savedText(S)));
  for (const transient of ['ePlaying', 'eStep', 'hStep', 'hSweeping', 'pPlaying', 'pStep', 'tetPlaying', 'tetStep']) {
    assert.ok(!keys.includes(transient), transient);
  }
});

test('DEFAULTS and its lists are frozen', () => {
  assert.ok(Object.isFrozen(DEFAULTS) && Object.isFrozen(DEFAULTS.hOn) && Object.isFrozen(DEFAULTS.prog));
  assert.equal(DEFAULTS.tab, undefined);
  assert.equal(DEFAULTS.statsOff, undefined);
});

test('persist ignores a failing storage', () => {
  assert.doesNotThrow(() => persist({ setItem() { throw new Error('quota'); } }));
});

test('a member that cannot be read keeps its initial value and the rest still load', () => {
  const s = { ...fresh(), hOn: new Set(DEFAULTS.hOn), prog: [] };
  const storage = memoryStorage('{"tab":"pitch","bpm":90,"a4":500,"eK":2,"tetCompare":"pyth"}');
  const realParse = JSON.parse;
  JSON.parse = (text) => {
    const obj = realParse(text);
    Object.defineProperty(obj, 'eN', { enumerable: true, get() { throw new Error('broken'); } });
    return obj;
  };
  try {
    loadState({ storage, s, hasSection: () => true });
  } finally {
    JSON.parse = realParse;
  }
  assert.deepEqual([s.tab, s.bpm, s.a4, s.eN, s.eK, s.tetCompare], ['pitch', 90, 500, 8, 2, '12tet']);
});

test('members of the wrong type never stop the restore and are repaired', () => {
  const cases = [
    // A list stringifies to its element, so it used to pass the section check.
    [{ tab: ['tempo'], bpm: 90 }, { tab: 'tempo', bpm: 90 }],
    // An object whose toString is no function cannot be turned into text at all.
    [{ tab: { toString: 'x' }, tetCompare: 'pyth', bpm: 90 }, { tab: 'tempo', tetCompare: '12tet', bpm: 90 }],
    [{ tab: 42, tetCompare: ['just'] }, { tab: 'tempo', tetCompare: '12tet' }],
    // Numbers whose figures round to 0 or overflow; a hundred times out of range still draws.
    [{ bpm: 5e-324, a4: 1e308, tetRef: 1e-310 }, { bpm: 120, a4: 440, tetRef: 440 }],
    [{ bpm: 1000, a4: 4, tetRef: 200000 }, { bpm: 1000, a4: 4, tetRef: 200000 }],
    [{ bpm: 40001, a4: 3.9, tetRef: 0.19 }, { bpm: 120, a4: 440, tetRef: 440 }],
    [{ bpm: '120', a4: true, tetRef: [440] }, { bpm: 120, a4: 440, tetRef: 440 }],
  ];
  for (const [stored, expected] of cases) {
    const s = { ...fresh(), hOn: new Set(DEFAULTS.hOn), prog: [] };
    const sections = new Set(['tempo', 'pitch']);
    assert.doesNotThrow(() => loadState({ storage: memoryStorage(JSON.stringify(stored)), s,
      hasSection: (key) => sections.has(key) }), JSON.stringify(stored));
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(s[key], value, `${JSON.stringify(stored)}: ${key}`);
  }
});

test('a saved value that is not an object restores nothing', () => {
  for (const text of ['null', '[1,2]', '"tempo"', '7', 'true']) {
    const s = { ...fresh(), hOn: new Set(DEFAULTS.hOn), prog: [] };
    loadState({ storage: memoryStorage(text), s, hasSection: () => true });
    assert.equal(savedText(s), savedText(fresh()), text);
  }
});

test('a restored record round-trips to the identical text', () => {
  const text = '{"tab":"rhythm","bpm":97.25,"a4":432,"eN":12,"eK":7,"eR":2,"eNote":8,"cBars":2,"cPre":32,' +
    '"hPC":0,"hOct":3,"hOn":[1,2,5],"fIdx":4,"fMin":true,"prog":[0,3,4,0],"tetN":19,"tetRef":261.63,' +
    '"tetCompare":"just","statsOff":true}';
  const s = { ...fresh(), hOn: new Set(DEFAULTS.hOn), prog: [] };
  loadState({ storage: memoryStorage(text), s, hasSection: () => true });
  assert.equal(savedText(s), text);
});

// Saved values of every type and size, as a damaged or hand-edited record may hold them.
const anyMember = fc.oneof(
  fc.jsonValue(),
  fc.double(),
  fc.constantFrom(5e-324, 1e-310, 1e-7, 0.2, 1000, 40000, 1e21, 1e308, -0),
  fc.integer({ min: -100, max: 3000 }),
  fc.constantFrom('tempo', 'rhythm', 'pitch', '12tet', 'just', 'toString', '__proto__', ''),
  fc.array(fc.oneof(fc.integer({ min: -2, max: 20 }), fc.double(), fc.string())),
  fc.dictionary(fc.constantFrom('toString', 'valueOf', 'length', '0'), fc.jsonValue()),
);
const KEYS = Object.keys(JSON.parse(savedText(S)));
const savedRecord = fc.dictionary(fc.constantFrom(...KEYS), anyMember);

test('any saved record restores to a state every tool can draw, and saves back unchanged', () => {
  const sections = new Set(['tempo', 'rhythm', 'pitch']);
  // As the page looks a key up: by the element id "tab-" + key.
  const hasSection = (key) => sections.has(('tab-' + key).slice(4));
  const inSet = (v, values) => values.includes(v);
  const isInt = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
  fc.assert(fc.property(fc.oneof(savedRecord.map((r) => JSON.stringify(r)), fc.string(), fc.jsonValue().map(JSON.stringify)),
    (text) => {
      const s = { ...fresh(), hOn: new Set(DEFAULTS.hOn), prog: [] };
      loadState({ storage: memoryStorage(text), s, hasSection });
      assert.ok(typeof s.tab === 'string' && sections.has(s.tab), `tab ${s.tab}`);
      for (const key of ['bpm', 'a4', 'tetRef']) {
        const v = s[key];
        assert.ok(Number.isFinite(v * 1e6) && Number.isFinite(60000 / v) && v > 0, `${key} ${v}`);
      }
      assert.ok(isInt(s.eN, 1, 16) && isInt(s.eK, 0, s.eN) && isInt(s.eR, 0, s.eN - 1));
      assert.ok(inSet(s.eNote, [4, 8, 16]) && inSet(s.cBars, [0.25, 0.5, 1, 2, 4, 8]) && inSet(s.cPre, [16, 32, 64, 128, 256]));
      assert.ok(isInt(s.hPC, 0, 11) && isInt(s.hOct, 0, 4) && isInt(s.fIdx, 0, 11) && isInt(s.tetN, 1, 53));
      assert.ok([...s.hOn].every((h) => isInt(h, 1, 16)));
      assert.ok(Array.isArray(s.prog) && s.prog.every((d) => isInt(d, 0, 6)));
      assert.ok(inSet(s.tetCompare, ['12tet', 'just']));
      assert.equal(typeof s.fMin, 'boolean');
      assert.equal(typeof s.statsOff, 'boolean');
      // What was restored saves and restores to the same text.
      const again = { ...fresh(), hOn: new Set(DEFAULTS.hOn), prog: [] };
      loadState({ storage: memoryStorage(savedText(s)), s: again, hasSection });
      assert.equal(savedText(again), savedText(s));
    }), { numRuns: 2000 });
});
