// A file dragged from another application onto the Tempo tool's drop zone in
// the real host is analysed: the web view hides dropped files from the page's
// drop event, but fills a file input they land on, which browsers can't
// exercise with a drag from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { compileDragSource, dragOnto, dropZoneCentres, startDragSource } from './drag.mjs';
import { startHost, startX, waitFor } from './xsession.mjs';
import { writeDrumLoop } from '../e2e/drumloop.mjs';

const LOOP_BPM = 124;

test('a file dragged from another application onto the drop zone is analysed', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-drop-'));
  const x = await startX({ width: 1900, height: 1000 });
  let host;
  let source;
  try {
    const program = compileDragSource(dir);
    const wav = writeDrumLoop(join(dir, 'dragged loop.wav'), { bpm: LOOP_BPM, seconds: 12 });
    host = await startHost(x);
    const g = host.geometry();
    source = await startDragSource(x, program, wav, g);
    const zone = (await dropZoneCentres(g.width, g.height)).idle;
    await dragOnto(x, source, { x: g.x + zone.x, y: g.y + zone.y });

    const line = await waitFor(() => /tolvane: detected ([\d.]+) BPM in (.*)/.exec(host.output()), {
      timeoutMs: 60000, stepMs: 200,
      what: `a detection result in the host; host output:\n${host.output()}\ndrag source: ${source.output()}`,
    });
    assert.equal(line[1], String(LOOP_BPM));
    assert.match(line[2], /dragged loop\.wav/);
    assert.match(source.output(), /drag-end/);
    // Read by the web view from the input, not served by the host (many times slower).
    assert.doesNotMatch(host.output(), /served a dropped file/);
  } finally {
    await source?.stop();
    await host?.stop();
    // The web view's helper processes may still be writing their caches for a moment.
    await x.close().catch(async () => {
      await sleep(2000);
      await x.close();
    });
    rmSync(dir, { recursive: true, force: true });
  }
});
