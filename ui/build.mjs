#!/usr/bin/env node
// Assembles the one self-contained UI document: style, scripts and the
// analysis worker inline. Writes <out>/index.html and the web folder.
//
//   node ui/build.mjs --out build/ui --web build/web [--icons DIR] [--wasm engine.wasm]
//        [--tracker-url URL --tracker-site UUID --tracker-sri DIGEST] [--donate-url URL]
import { build, transform } from 'esbuild';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { TOOLS } from './shell/toolmeta.js';
import { iconCss } from './icons.mjs';

const UI = dirname(fileURLToPath(import.meta.url));

const escapeHtml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
// Inline script text must not close its own element early.
const scriptSafe = (s) => s.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');

const isWebAddress = (url) => /^https?:\/\/[^\s"'<>]+$/.test(url);

/** The tracker's script tag; empty when no statistics address is configured. */
export function trackerTag({ url = '', site = '', sri = '' } = {}) {
  if (!url) return '';
  if (!isWebAddress(url)) throw new Error(`tracker address is not an http(s) URL: ${url}`);
  if (!/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(site)) {
    throw new Error(`tracker site identifier is not a UUID: ${site}`);
  }
  if (!/^sha(256|384|512)-[A-Za-z0-9+/=]+$/.test(sri)) throw new Error(`tracker integrity digest is malformed: ${sri}`);
  const src = url.replace(/\/+$/, '') + '/script.js';
  return `<script defer src="${escapeHtml(src)}" data-website-id="${site}" data-auto-track="false" integrity="${sri}" crossorigin="anonymous"></script>`;
}

/**
 * The privacy line. A build without a statistics address cannot send any, so
 * its line says so and offers no switch.
 */
export function privacyLine(statsConfigured) {
  return statsConfigured
    ? 'anonymous stats · no cookies · <a href="#" id="stats-toggle">turn off</a>'
    : 'no usage stats · no cookies';
}

/** The floating donation pill; none at all without an address. */
export function donateLink(url = '') {
  if (!url) return '';
  if (!isWebAddress(url)) throw new Error(`donation address is not an http(s) URL: ${url}`);
  return `<a class="donate" href="${escapeHtml(url)}" target="_blank" rel="noopener noreferrer" aria-label="Buy me a coffee">` +
    '<span class="cup" aria-hidden="true">☕</span><span class="dlabel">Buy me a coffee</span></a>';
}

// The entries share one box: a column beside the content, a sideways row of pills when narrow.
function sidebarHtml() {
  const entries = TOOLS.map((t) => `    <div class="tool" data-tab="${t.key}" role="button" tabindex="0">` +
    `<span class="ic"><span class="sfi sfi-${t.icon}"></span></span>` +
    `<div><div class="t">${escapeHtml(t.title)}</div><div class="d">${escapeHtml(t.desc)}</div></div></div>`);
  return `  <div class="tools">\n${entries.join('\n')}\n  </div>`;
}

const readIfThere = (file) => (existsSync(file) ? readFileSync(file, 'utf8').trim() : '');

// A tool's markup; the Tempo tool hosts the detection panel at <!--DETECT-->.
function toolBody(key) {
  const body = readIfThere(join(UI, 'tools', key, `${key}.html`));
  return body.replace('<!--DETECT-->', () => readIfThere(join(UI, 'detect', 'detect.html')));
}

function sectionsHtml() {
  return TOOLS.map((t) => {
    const metrics = t.metrics.map((m, i) =>
      `<div class="metric" style="--mtint:var(--${m.tint})"><div class="l">${escapeHtml(m.label)}</div>` +
      `<div class="v" id="${t.prefix}-m${i + 1}">—</div></div>`).join('');
    return `<section class="tab" id="tab-${t.key}">
<header class="head"><div><div class="eyebrow"><span class="sfi icn sfi-${t.icon}"></span>${t.eyebrow}` +
      `<button class="btn reset" data-reset="${t.key}" aria-label="Reset ${escapeHtml(t.title)} to defaults">↺ Reset</button></div>` +
      `<h1>${escapeHtml(t.heading)}</h1></div><div class="grow"></div><div class="metrics">${metrics}</div></header>
${toolBody(t.key)}
</section>`;
  }).join('\n');
}

/** Style sheets: the shell's first, then the icons, every tool's and the detector's. */
function collectCss() {
  const files = [join(UI, 'shell', 'style.css')];
  for (const dir of ['tools', 'detect']) {
    const root = join(UI, dir);
    if (!existsSync(root)) continue;
    for (const entry of readdirSync(root, { recursive: true }).sort()) {
      if (String(entry).endsWith('.css')) files.push(join(root, String(entry)));
    }
  }
  const sheets = files.map((f) => readFileSync(f, 'utf8'));
  sheets.splice(1, 0, iconCss());
  return sheets.join('\n');
}

async function workerBlock(wasmPath) {
  const blockModule = join(UI, 'detect', 'engine', 'block.mjs');
  if (!wasmPath || !existsSync(blockModule)) return '';
  const { buildWorkerBlock } = await import(pathToFileURL(blockModule).href);
  const text = await buildWorkerBlock(wasmPath);
  return `<script id="bpm-worker" type="text/js-worker">${scriptSafe(text)}</script>`;
}

export async function buildDocument({ wasm = '', tracker = {}, donate = '' } = {}) {
  const js = await build({
    entryPoints: [join(UI, 'main.js')], bundle: true, format: 'esm', target: 'es2022',
    minify: true, write: false, legalComments: 'none',
  });
  const css = await transform(collectCss(), { loader: 'css', minify: true });
  const template = readFileSync(join(UI, 'index.html'), 'utf8');
  const parts = {
    TRACKER: trackerTag(tracker),
    PRIVACY: privacyLine(Boolean(tracker.url)),
    DONATE: donateLink(donate),
    STYLE: css.code.trim(),
    SIDEBAR: sidebarHtml(),
    SECTIONS: sectionsHtml(),
    WORKER: await workerBlock(wasm),
    SCRIPT: scriptSafe(js.outputFiles[0].text.trim()),
  };
  // A function replacement keeps "$" in the inserted text literal.
  return template.replace(/<!--([A-Z]+)-->/g, (m, name) => (name in parts ? parts[name] : m));
}

// The web folder: the document in app/ beside its manifest and service worker, the icons it
// links in assets/ (its links say "../assets/"), so the folder works at any address.
const WEB_ICON_SIZES = [32, 180, 192, 512];
const webIcon = (size) => `app-icon-${size}.png`;

const MANIFEST = {
  id: './', name: 'Tolvane Calculator', short_name: 'Tolvane',
  description: 'Offline music calculator: tempo, rhythm, delay, pitch, tuning and harmony tools',
  start_url: './', scope: './', display: 'standalone',
  background_color: '#f2ebdb', theme_color: '#f2ebdb',
  icons: [192, 512].map((size) => ({ src: `../assets/${webIcon(size)}`, sizes: `${size}x${size}`, type: 'image/png', purpose: 'any' })),
};

// The root only points at the app, for servers that open a folder's index.html.
const WEB_ROOT_INDEX = `<!doctype html>
<meta charset="utf-8">
<title>Tolvane Calculator</title>
<meta http-equiv="refresh" content="0; url=app/">
<a href="app/">Tolvane Calculator</a>
`;

/** The service worker for one build: its version is a digest of every file it keeps. */
export function serviceWorker(files) {
  const digest = createHash('sha256');
  for (const [name, bytes] of Object.entries(files)) digest.update(name).update('\0').update(bytes);
  return readFileSync(join(UI, 'web', 'sw.js'), 'utf8')
    .replace('__VERSION__', digest.digest('hex').slice(0, 16))
    .replace('__FILES__', () => JSON.stringify(Object.keys(files)));
}

function writeWeb(dir, html, iconDir) {
  // Whole each time: a file an earlier build left would be served as part of this one.
  rmSync(dir, { recursive: true, force: true });
  const app = join(dir, 'app');
  const assets = join(dir, 'assets');
  mkdirSync(app, { recursive: true });
  mkdirSync(assets, { recursive: true });
  const manifest = JSON.stringify(MANIFEST, null, 2) + '\n';
  const kept = { './': html, 'manifest.webmanifest': manifest };
  for (const size of WEB_ICON_SIZES) {
    copyFileSync(join(iconDir, webIcon(size)), join(assets, webIcon(size)));
    kept[`../assets/${webIcon(size)}`] = readFileSync(join(assets, webIcon(size)));
  }
  writeFileSync(join(app, 'index.html'), html);
  writeFileSync(join(app, 'manifest.webmanifest'), manifest);
  writeFileSync(join(app, 'sw.js'), serviceWorker(kept));
  writeFileSync(join(dir, 'index.html'), WEB_ROOT_INDEX);
}

async function main() {
  const { values } = parseArgs({
    options: {
      out: { type: 'string', default: 'build/ui' },
      web: { type: 'string', default: '' },
      icons: { type: 'string', default: 'build/icons' },
      wasm: { type: 'string', default: '' },
      'tracker-url': { type: 'string', default: process.env.TOLVANE_STATS_URL ?? '' },
      'tracker-site': { type: 'string', default: process.env.TOLVANE_STATS_SITE ?? '' },
      'tracker-sri': { type: 'string', default: process.env.TOLVANE_STATS_SRI ?? '' },
      'donate-url': { type: 'string', default: process.env.TOLVANE_DONATE_URL ?? '' },
    },
  });
  const html = await buildDocument({
    wasm: values.wasm,
    tracker: { url: values['tracker-url'], site: values['tracker-site'], sri: values['tracker-sri'] },
    donate: values['donate-url'],
  });
  mkdirSync(values.out, { recursive: true });
  writeFileSync(join(values.out, 'index.html'), html);
  if (values.web) writeWeb(values.web, html, values.icons);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((e) => {
    console.error(`ui/build.mjs: ${e.message}`);
    process.exit(1);
  });
}
