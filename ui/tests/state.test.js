import { test } from 'node:test';
import assert from 'node:assert/strict';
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

test('load keeps the fields copied before a failure', () => {
  // A getter that throws halfway stands for any failure inside the load step.
  const s = { ...fresh(), hOn: new Set(DEFAULTS.hOn), prog: [] };
  const storage = memoryStorage('{"tab":"pitch","bpm":90,"a4":500}');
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
  assert.equal(s.tab, 'pitch');
  assert.equal(s.bpm, 90);
  assert.equal(s.a4, 500);
  assert.equal(s.eN, 8);
});

test('a restored record round-trips to the identical text', () => {
  const text = '{"tab":"rhythm","bpm":97.25,"a4":432,"eN":12,"eK":7,"eR":2,"eNote":8,"cBars":2,"cPre":32,' +
    '"hPC":0,"hOct":3,"hOn":[1,2,5],"fIdx":4,"fMin":true,"prog":[0,3,4,0],"tetN":19,"tetRef":261.63,' +
    '"tetCompare":"just","statsOff":true}';
  const s = { ...fresh(), hOn: new Set(DEFAULTS.hOn), prog: [] };
  loadState({ storage: memoryStorage(text), s, hasSection: () => true });
  assert.equal(savedText(s), text);
});
