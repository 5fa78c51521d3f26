// Opens the built document in Debian's chromium through playwright-core,
// served from a throw-away static server on 127.0.0.1.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const DOCUMENT = process.env.TOLVANE_DOCUMENT
  ?? new URL('../../build/ui/index.html', import.meta.url).pathname;

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--no-first-run', '--disable-sync', '--disable-quic', '--autoplay-policy=no-user-gesture-required',
];

/**
 * Serves the document at "/" and "/index.html", plus any extra files
 * ({"/loop.wav": Buffer}); everything else is 404.
 */
export async function serveDocument({ transform = (html) => html, files = {}, document = DOCUMENT } = {}) {
  const html = transform(readFileSync(document, 'utf8'));
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/' || path === '/index.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(html);
    } else if (Object.hasOwn(files, path)) {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(files[path]);
    } else {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

/**
 * A fresh browser profile with the document open. Options:
 *  - storage: text stored under "tolvane" before the document starts
 *  - initScript: a function run in the page before any of its scripts
 *  - initArg: the argument passed to initScript
 *  - transform, files, document: see serveDocument
 *  - contextOptions: extra playwright context options
 *  - stoppedClock: the page's timers and clocks are playwright's, and stopped, from before
 *    the document runs: time passes only through page.clock.runFor (or after resume)
 */
export async function openApp({ storage, initScript, initArg, transform, files, document, contextOptions = {}, stoppedClock = false } = {}) {
  const server = await serveDocument({ transform, files, document });
  const profile = mkdtempSync(join(tmpdir(), 'tolvane-e2e-'));
  const context = await launchChromium(profile, contextOptions);
  const origin = new URL(server.url).origin;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  if (storage !== undefined) {
    await context.addInitScript((text) => {
      if (!sessionStorage.getItem('tolvane-seeded')) {
        sessionStorage.setItem('tolvane-seeded', '1');
        localStorage.setItem('tolvane', text);
      }
    }, storage);
  }
  if (initScript) await context.addInitScript(initScript, initArg);
  if (stoppedClock) {
    const now = Date.now();
    await context.clock.install({ time: now });
    await context.clock.pauseAt(now + 1000);
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(server.url);
  return {
    page, context, url: server.url, errors, profile,
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Debian's chromium, headless, with its profile in `profile`. */
export function launchChromium(profile, contextOptions = {}) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1200, height: 800 },
    ...contextOptions,
  });
}

/** The text the clipboard holds now. */
export function clipboardText(page) {
  return page.evaluate(() => navigator.clipboard.readText());
}

/**
 * Takes over the page's clock and stops it, so timers run only through
 * page.clock.runFor. The stop lies far enough ahead that a slow machine
 * cannot have passed it before pauseAt runs.
 */
export async function pauseClock(page) {
  const now = Date.now();
  await page.clock.install({ time: now });
  await page.clock.pauseAt(now + 60_000);
}

/**
 * An init script for openApp: before the document runs, records the usage
 * events in window.__events, the frequency of every oscillator started in
 * window.__tones and every envelope peak (a linear ramp above silence) in
 * window.__peaks. The audio itself stays real.
 */
export function recordSounds() {
  window.__events = [];
  window.umami = { track: (fn) => window.__events.push(fn({}).name) };
  window.__tones = [];
  window.__peaks = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...args) {
    window.__tones.push(this.frequency.value);
    return start.apply(this, args);
  };
  const ramp = AudioParam.prototype.linearRampToValueAtTime;
  AudioParam.prototype.linearRampToValueAtTime = function (value, time) {
    if (value > 0.001) window.__peaks.push(value);
    return ramp.call(this, value, time);
  };
}
