// Debian's chromium driven by playwright-core, with the bpm-worker block and the fixtures
// served from 127.0.0.1 so that the page has a real origin for blob workers.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--no-first-run', '--disable-sync', '--disable-quic',
];

const PAGE = `<!doctype html><meta charset="utf-8"><title>engine</title>
<script>
// Runs the block as the detection front end does: a worker made from a blob of its text
// (the served block unless another text is given).
window.startWorker = async (text) => {
  text ??= await (await fetch('/block.js')).text();
  const url = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  const worker = new Worker(url);
  URL.revokeObjectURL(url);
  const ask = (message, transfer = []) => new Promise((resolve, reject) => {
    worker.onmessage = (event) => resolve(event.data);
    worker.onerror = (event) => reject(new Error(event.message || 'worker error'));
    worker.postMessage(message, transfer);
  });
  return { worker, ask };
};
</script>`;

/**
 * Opens a page on a local server that answers "/" with a small page, "/block.js" with
 * `blockText` and "/fixtures.mjs" with the fixture generator. Returns {page, close}.
 */
export async function openEnginePage(blockText) {
  const fixtures = await readFile(new URL('./fixtures.mjs', import.meta.url));
  const routes = {
    '/': ['text/html', PAGE],
    '/block.js': ['text/javascript', blockText],
    '/fixtures.mjs': ['text/javascript', fixtures],
  };
  const server = http.createServer((request, response) => {
    const route = routes[request.url];
    if (!route) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': route[0], 'cache-control': 'no-store' }).end(route[1]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const profile = await mkdtemp(path.join(tmpdir(), 'tolvane-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    return {
      page,
      async close() {
        await context.close();
        server.close();
        await rm(profile, { recursive: true, force: true });
      },
    };
  } catch (failure) {
    if (context) await context.close();
    server.close();
    await rm(profile, { recursive: true, force: true });
    throw failure;
  }
}
