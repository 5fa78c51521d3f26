// The web app's service worker: keeps the document, its manifest and icons so the app opens
// with no network after one visit, and lets a new build's document in on the next visit online.
// ui/build.mjs fills in the build's version (a digest of the files) and the file list, so a new
// build is a new worker with a cache of its own.
const VERSION = '__VERSION__';
const FILES = __FILES__;
const CACHE = `tolvane-${VERSION}`;
const DOCUMENT = './';

self.addEventListener('install', (event) => {
  // Straight from the server: a copy the browser's HTTP cache kept could be an older build.
  const requests = FILES.map((file) => new Request(file, { cache: 'reload' }));
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(requests)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((key) => key.startsWith('tolvane-') && key !== CACHE).map((key) => caches.delete(key))))
    .then(() => self.clients.claim()));
});

// The document: the network's when it answers, so a new build shows at once; the kept copy
// otherwise. Its manifest and icons: the kept copies. Requests to other origins (the statistics
// service, when a build has one) are never touched.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  if (request.mode === 'navigate') {
    event.respondWith(fetch(request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          event.waitUntil(caches.open(CACHE).then((cache) => cache.put(DOCUMENT, copy)));
        }
        return response;
      })
      .catch(() => caches.match(DOCUMENT, { cacheName: CACHE }).then((kept) => kept ?? Response.error())));
    return;
  }
  event.respondWith(caches.match(request, { cacheName: CACHE }).then((kept) => kept ?? fetch(request)));
});
