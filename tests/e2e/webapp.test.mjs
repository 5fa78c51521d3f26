// The web build (build/web/) as a site: served from a loopback static server, the first visit
// installs the service worker; with the network gone the app still opens and works; a new
// document on the server shows on the next visit online.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { launchChromium } from './harness.mjs';

const WEB = join(process.env.TOLVANE_BUILD ?? new URL('../../build', import.meta.url).pathname, 'web');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

/** A static server for build/web; `down` drops every connection, `document` replaces the app's page. */
async function serveWeb() {
  const state = { down: false, document: null, requests: [] };
  const server = createServer((req, res) => {
    if (state.down) {
      req.socket.destroy();
      return;
    }
    let path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    state.requests.push(path);
    if (path.endsWith('/')) path += 'index.html';
    const file = normalize(join(WEB, path));
    let body;
    try {
      if (!file.startsWith(WEB + '/')) throw new Error('outside');
      body = path === '/app/index.html' && state.document ? state.document : readFileSync(file);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { state, url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

/** Sets the tempo in the Tempo tool and returns its first tile's text. */
async function useTempoTool(page, value) {
  await page.click('.tool[data-tab="tempo"]');
  await page.fill('#t-bpm', value);
  await page.press('#t-bpm', 'Enter');
  return page.textContent('#t-m1');
}

test('the web build: installs its worker, works offline, takes a new document when online', async (t) => {
  const server = await serveWeb();
  const profile = mkdtempSync(join(tmpdir(), 'tolvane-web-'));
  const context = await launchChromium(profile);
  const outside = [];
  context.on('request', (request) => {
    // A blob: address is the page's own memory (the engine's worker starts from one), not a place.
    const url = request.url();
    if (!url.startsWith(server.url) && !url.startsWith('blob:')) outside.push(url);
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));

    await t.test('the site root leads to the app, whose worker takes control on the first visit', async () => {
      await page.goto(server.url);
      await page.waitForURL(`${server.url}app/`);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
      const kept = await page.evaluate(async () => {
        const names = await caches.keys();
        const cache = await caches.open(names[0]);
        return { names, urls: (await cache.keys()).map((r) => new URL(r.url).pathname).sort() };
      });
      assert.equal(kept.names.length, 1);
      assert.deepEqual(kept.urls, ['/app/', '/app/manifest.webmanifest',
        ...[180, 192, 32, 512].map((size) => `/assets/app-icon-${size}.png`)].sort());
    });

    await t.test('the head and the manifest name icons that exist at their sizes; the manifest is valid', async () => {
      const icons = await page.evaluate(async () => {
        const links = [...document.querySelectorAll('link[rel~="icon"], link[rel="apple-touch-icon"]')];
        const manifest = await (await fetch(document.querySelector('link[rel="manifest"]').href)).json();
        const named = [...links.map((l) => [l.href, l.sizes.value]),
          ...manifest.icons.map((i) => [new URL(i.src, new URL('manifest.webmanifest', location.href)).href, i.sizes])];
        return Promise.all(named.map(async ([href, sizes]) => {
          const image = new Image();
          image.src = href;
          await image.decode();
          return [sizes, `${image.naturalWidth}x${image.naturalHeight}`];
        }));
      });
      assert.equal(icons.length, 5);
      for (const [declared, actual] of icons) assert.equal(actual, declared);

      const cdp = await context.newCDPSession(page);
      const { errors: manifestErrors, data } = await cdp.send('Page.getAppManifest');
      assert.deepEqual(manifestErrors, []);
      assert.equal(JSON.parse(data).name, 'Tolvane Calculator');
      // Chromium's own test of a web app: a valid manifest, its icons and a controlling worker.
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);
    });

    const online = await useTempoTool(page, '128');

    await t.test('with the network gone, a reload shows the whole app and a tool works', async () => {
      server.state.down = true;
      await context.setOffline(true);
      await page.reload();
      assert.equal(await page.locator('.tool').count(), 7);
      // The saved tempo came back, and a change still works out every figure.
      assert.equal(await page.inputValue('#t-bpm'), '128');
      assert.equal(await page.textContent('#t-m1'), online);
      assert.notEqual(await useTempoTool(page, '90'), online);
      const iconOk = await page.evaluate(async () => (await fetch('../assets/app-icon-32.png')).ok);
      assert.ok(iconOk, 'icons come from the kept copies');
    });

    await t.test('back online, a new document on the server shows on the next visit', async () => {
      const old = readFileSync(join(WEB, 'app/index.html'), 'utf8');
      server.state.document = old.replace('<title>', '<meta name="tolvane-test-build" content="two"><title>');
      server.state.down = false;
      await context.setOffline(false);
      await page.reload();
      const marker = () => page.evaluate(() => document.querySelector('meta[name="tolvane-test-build"]')?.content ?? null);
      assert.equal(await marker(), 'two');
      // And that is the copy kept for the next time the network is gone.
      server.state.down = true;
      await context.setOffline(true);
      await page.reload();
      assert.equal(await marker(), 'two');
    });

    assert.deepEqual(errors, []);
    // This build has no statistics address: nothing went anywhere but the app's own server.
    assert.deepEqual(outside, []);
  } finally {
    await context.close();
    await server.close();
    rmSync(profile, { recursive: true, force: true });
  }
});
