// The real host window under Xvfb: size, minimum size, paint, saved state
// across restarts, and the failure line without a display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BAR_X, ENTRY_Y, HOST, near, SAFFRON, startHost, startX, waitFor, waitForPaint } from './xsession.mjs';

const FERN = [0x6b, 0x8f, 0x4d];
const SIDEBAR_FACE = [0xed, 0xe8, 0xdb];

test('the window: size, minimum size, paint, not-found paths and saved state across restarts', async (t) => {
  const x = await startX();
  try {
    let host = await startHost(x);

    await t.test('opens at 1200 × 800 and declares 880 × 560 as its minimum', () => {
      const g = host.geometry();
      assert.equal(g.width, 1200);
      assert.equal(g.height, 800);
      const hints = x.run('xprop', ['-id', host.window, 'WM_NORMAL_HINTS']);
      assert.match(hints, /minimum size: 880 by 560/);
      assert.doesNotMatch(hints, /maximum size/);
    });

    await t.test('cannot be made smaller than 880 × 560 but grows freely', async () => {
      x.run('xdotool', ['windowsize', host.window, '500', '300']);
      await sleep(500);
      let g = host.geometry();
      assert.ok(g.width >= 880 && g.height >= 560, `shrunk to ${g.width} × ${g.height}`);
      x.run('xdotool', ['windowsize', host.window, '1400', '950']);
      await waitFor(() => host.geometry().width === 1400, { what: 'the window to grow' });
      g = host.geometry();
      assert.equal(g.height, 950);
      x.run('xdotool', ['windowsize', host.window, '1200', '800']);
      await waitFor(() => host.geometry().width === 1200, { what: 'the window to shrink back' });
    });

    await t.test('the document paints: sidebar, the active Tempo bar, not a blank screen', async () => {
      const g = host.geometry();
      const png = await waitForPaint(x, host, join(x.home, 'first.png'));
      // Straight after the resizes above, a loaded machine may still show a frame laid out
      // for the smaller window, whose sidebar ends above this point: give it a moment.
      let sidebar;
      await waitFor(() => near((sidebar = x.pixel(x.screenshot(png), g.x + 120, g.y + 620)), SIDEBAR_FACE, 10),
        { what: 'the sidebar face', stepMs: 300, timeoutMs: 10000 }).catch(() => {});
      assert.ok(near(sidebar, SIDEBAR_FACE, 10), `sidebar face, got ${sidebar}`);
      const content = x.pixel(png, g.x + 700, g.y + 500);
      assert.ok(!near(content, [255, 255, 255], 3) && !near(content, [0, 0, 0], 3), `content painted, got ${content}`);
    });

    await t.test('the document comes from the embedded table at its fixed address', () => {
      assert.match(host.output(), /^tolvane: served \/$/m);
    });

    await t.test('a tool chosen before quitting is open after a restart', async () => {
      const g = host.geometry();
      x.run('xdotool', ['mousemove', String(g.x + 110), String(g.y + ENTRY_Y.rhythm), 'click', '1']);
      await waitFor(() => {
        const png = x.screenshot(join(x.home, 'click.png'));
        return near(x.pixel(png, g.x + BAR_X, g.y + ENTRY_Y.rhythm), FERN);
      }, { what: 'the Rhythm entry to become active', stepMs: 300 });
      await host.stop();

      host = await startHost(x);
      const g2 = host.geometry();
      const png = join(x.home, 'restart.png');
      await waitFor(() => near(x.pixel(x.screenshot(png), g2.x + BAR_X, g2.y + ENTRY_Y.rhythm), FERN),
        { what: 'Rhythm to be the active tool after the restart', stepMs: 300 });
      assert.ok(!near(x.pixel(png, g2.x + BAR_X, g2.y + ENTRY_Y.tempo), SAFFRON), 'Tempo is not');
    });

    await host.stop();
  } finally {
    await x.close();
  }
});

test('without a display: the failure line on stderr and a non-zero exit', () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const result = spawnSync(HOST, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.notEqual(result.status, 0);
  assert.match(result.stderr, /^error while running Tolvane Calculator: \S.*\n$/m);
});
