// Usage statistics: gated by the privacy switch and Do Not Track, never
// disturbing the interface, through a stand-in tracker installed by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';
import { privacyLine, trackerTag } from '../../ui/build.mjs';

// The document as a build with a statistics address has it: its privacy line carries the switch.
function withStatsLine(html) {
  const out = html.replace(privacyLine(false), privacyLine(true));
  if (out === html) throw new Error('the built privacy line was not found');
  return out;
}

// Records every payload the document hands to the tracker.
function installTracker() {
  window.__sent = [];
  window.umami = {
    track(fn) {
      window.__sent.push(fn({ website: 'stand-in', hostname: 'h', url: '/raw' }));
    },
  };
}

const sent = (page) => page.evaluate(() => window.__sent ?? []);
const names = async (page) => (await sent(page)).map((p) => p.name ?? 'pageview');

test('with the tracker present: one page view at load, then an event per action', async () => {
  const app = await openApp({ initScript: installTracker });
  try {
    await app.page.waitForFunction(() => window.__sent.length === 1);
    const [view] = await sent(app.page);
    assert.deepEqual(view, { website: 'stand-in', hostname: 'h', url: '/', title: 'Tolvane Calculator' });
    await app.page.click('.tool[data-tab="harmony"]');
    await app.page.click('.tool[data-tab="harmony"]');
    assert.deepEqual(await names(app.page), ['pageview', 'tool-harmony', 'tool-harmony']);
    assert.equal((await sent(app.page))[1].url, '/');
  } finally {
    await app.close();
  }
});

test('the privacy switch stops events at once, is saved, and sends nothing itself', async () => {
  const app = await openApp({ initScript: installTracker, transform: withStatsLine });
  const link = app.page.locator('#stats-toggle');
  try {
    await app.page.waitForFunction(() => window.__sent.length === 1);
    assert.equal(await link.textContent(), 'turn off');
    await link.click();
    assert.equal(await link.textContent(), 'turn on');
    await app.page.click('.tool[data-tab="pitch"]');
    assert.deepEqual(await names(app.page), ['pageview']);
    assert.equal(app.page.url().endsWith('/'), true, 'the link does not navigate');

    await app.page.reload();
    await app.page.waitForLoadState('load');
    await app.page.waitForTimeout(200);
    assert.equal(await link.textContent(), 'turn on');
    assert.deepEqual(await names(app.page), [], 'no page view while off');
    await link.click();
    assert.equal(await link.textContent(), 'turn off');
    await app.page.click('.tool[data-tab="tempo"]');
    assert.deepEqual(await names(app.page), ['tool-tempo'], 'turning on does not send the skipped page view');
  } finally {
    await app.close();
  }
});

test('Do Not Track silences everything and freezes the switch', async () => {
  for (const where of ['navigator', 'window']) {
    const app = await openApp({
      initScript: (w) => {
        if (w === 'navigator') Object.defineProperty(Navigator.prototype, 'doNotTrack', { get: () => '1' });
        else window.doNotTrack = '1';
        window.__sent = [];
        window.umami = { track: (fn) => window.__sent.push(fn({})) };
      },
      initArg: where,
      transform: withStatsLine,
    });
    try {
      const link = app.page.locator('#stats-toggle');
      assert.equal(await link.textContent(), 'off (Do Not Track)');
      assert.equal(await link.evaluate((el) => getComputedStyle(el).pointerEvents), 'none');
      await link.dispatchEvent('click');
      assert.equal(await app.page.evaluate(() => window.S.statsOff), false);
      await app.page.click('.tool[data-tab="rhythm"]');
      await app.page.waitForTimeout(100);
      assert.deepEqual(await sent(app.page), [], where);
    } finally {
      await app.close();
    }
  }
});

test('a missing tracker disturbs nothing, and events before it loads are dropped', async () => {
  const app = await openApp();
  try {
    assert.equal(await app.page.textContent('.privacy'), 'no usage stats · no cookies',
      'a build without a statistics address promises none and offers no switch');
    await app.page.click('.tool[data-tab="rhythm"]');
    assert.equal(await app.page.getAttribute('.tool.active', 'data-tab'), 'rhythm');
    await app.page.evaluate(() => {
      window.__sent = [];
      window.umami = { track: (fn) => window.__sent.push(fn({})) };
    });
    await app.page.waitForTimeout(1000);
    assert.deepEqual(await sent(app.page), [], 'no queued events, and no page-view retry without a tracker tag');
    await app.page.click('.tool[data-tab="tempo"]');
    assert.deepEqual(await names(app.page), ['tool-tempo']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a tracker that throws is swallowed', async () => {
  const app = await openApp({
    initScript: () => {
      window.umami = { track() { throw new Error('tracker broke'); } };
    },
  });
  try {
    await app.page.click('.tool[data-tab="space"]');
    assert.equal(await app.page.getAttribute('.tool.active', 'data-tab'), 'space');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('with a tracker tag that has not loaded, the page view retries every 800 ms until it arrives', async () => {
  // The tag points at an address that is never answered, as a blocked tracker would be.
  const tag = trackerTag({
    url: 'http://127.0.0.1:9/stats',
    site: '00000000-0000-4000-8000-000000000000',
    sri: 'sha384-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA',
  });
  const app = await openApp({ transform: (html) => withStatsLine(html.replace('</head>', `${tag}</head>`)) });
  try {
    await app.page.waitForLoadState('load');
    await app.page.waitForTimeout(1000);
    await app.page.evaluate(() => {
      window.__sent = [];
      window.umami = { track: (fn) => window.__sent.push(fn({})) };
    });
    await app.page.waitForFunction(() => window.__sent.length > 0, null, { timeout: 3000 });
    await app.page.waitForTimeout(1000);
    assert.deepEqual(await sent(app.page), [{ url: '/', title: 'Tolvane Calculator' }], 'exactly one page view');
  } finally {
    await app.close();
  }
});
