// The detection preview plays its audio as a row of short buffers: rendered by chromium's
// own audio engine, the row must sound exactly like one buffer of the whole file, at the
// file's rate and at a device rate the parts are resampled to, from the start and from a
// few points inside a part.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openApp } from './harness.mjs';

const MODULE = readFileSync(new URL('../../ui/detect/preview-audio.js', import.meta.url), 'utf8');

test('a preview in parts plays as the whole file does, joins included', async () => {
  const app = await openApp({ transform: () => '<!doctype html><meta charset="utf-8"><title>preview</title>' });
  try {
    await app.page.addScriptTag({ type: 'module', content: `${MODULE}\nwindow.previewAudio = { previewBuilder, schedulePreview, PART_FRAMES };` });
    await app.page.waitForFunction(() => window.previewAudio);
    const results = await app.page.evaluate(async () => {
      const { previewBuilder, schedulePreview, PART_FRAMES } = window.previewAudio;
      const sampleRate = 44100;
      // Two whole parts and a short third: every join is crossed.
      const length = 2 * PART_FRAMES + 20011;
      let seed = 7;
      const noise = () => ((seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5);
      const channels = [0, 1].map((c) => Float32Array.from({ length }, (_, i) =>
        0.3 * Math.sin((2 * Math.PI * (440 + 110 * c) * i) / sampleRate) + 0.2 * noise()));
      // Pieces of the worker's odd sizes, some straddling a part's end.
      const builder = previewBuilder({ channels: 2, length, sampleRate });
      let fullEarly = false;
      for (let from = 0, k = 0; from < length; k++) {
        const count = Math.min(length - from, [65536, 40000, 131071][k % 3]);
        fullEarly ||= builder.full() !== null;
        builder.write(channels.map((c) => c.subarray(from, from + count)), from);
        from += count;
      }
      const preview = builder.full();
      if (fullEarly) throw new Error('a preview was full before its last piece');
      const whole = new AudioBuffer({ numberOfChannels: 2, length, sampleRate });
      channels.forEach((c, i) => whole.copyToChannel(c, i));
      const t0 = 0.01;
      const render = async (rate, fromS, schedule) => {
        const ctx = new OfflineAudioContext(2, Math.ceil(rate * (length / sampleRate - fromS + 2 * t0)), rate);
        schedule(ctx, fromS);
        return ctx.startRendering();
      };
      const out = [];
      for (const rate of [44100, 48000]) {
        // From the start, and from points inside a part where the sum of an offset and a
        // duration in seconds lands just past a whole frame.
        for (const fromS of [0, (PART_FRAMES + 12345) / sampleRate, (PART_FRAMES + 1) / sampleRate, 1234567 / 3 / sampleRate]) {
          const parts = await render(rate, fromS, (ctx) => schedulePreview(ctx, preview, ctx.destination, t0, fromS));
          const one = await render(rate, fromS, (ctx) => {
            const src = ctx.createBufferSource();
            src.buffer = whole;
            src.connect(ctx.destination);
            src.start(t0, fromS);
          });
          let worst = 0;
          let loudest = 0;
          for (let c = 0; c < 2; c++) {
            const a = parts.getChannelData(c);
            const b = one.getChannelData(c);
            for (let i = 0; i < a.length; i++) {
              worst = Math.max(worst, Math.abs(a[i] - b[i]));
              loudest = Math.max(loudest, Math.abs(b[i]));
            }
          }
          out.push({ rate, fromS, parts: preview.parts.length, worst, loudest });
        }
      }
      return out;
    });
    for (const r of results) {
      assert.equal(r.parts, 3);
      assert.ok(r.loudest > 0.3, `the whole file plays (${JSON.stringify(r)})`);
      assert.ok(r.worst < 1e-5, `the parts join without a click (${JSON.stringify(r)})`);
    }
  } finally {
    await app.close();
  }
});
