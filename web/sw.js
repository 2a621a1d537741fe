// Keeps the page's own files so that it opens without a network. Nothing else is fetched, and
// nothing is sent: the page converts on the device.
"use strict";
const version = "@VERSION@";
// The files of the page's first load, [name, its SHA-256 as fetch's integrity], which it has
// fetched before this worker was installed: kept as the browser has them already, fetched again
// only where it has not, or has them from an older build. The others (the documents module's)
// are kept when the page first fetches them, once a document has come.
const files = "@FILES@";

/**
 * A file to keep: as the browser holds it where that is this build's, else as the server serves
 * it.
 * @param {string} file
 * @param {string} integrity
 */
async function kept(file, integrity) {
  let response;
  try {
    response = await fetch(new Request(file, { cache: "force-cache", integrity }));
  } catch {
    // Not held, or held from another build: from the server, as it serves it now (a server that
    // rewrites its pages would fail the check every time, and the page would never be kept).
    response = await fetch(new Request(file, { cache: "reload" }));
  }
  if (!response.ok) throw new Error(`${file}: ${response.status}`);
  return response;
}

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(version)
      .then((cache) => Promise.all(files.map(async ([file, integrity]) => cache.put(file, await kept(file, integrity)))))
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n !== version).map((n) => caches.delete(n))))
      .then(() => self.clients.claim())
  );
});

// The page's files from the cache (the page itself for whatever address of it is opened);
// from the network what is not there, then kept.
self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== location.origin) return;
  event.respondWith(
    caches.match(request.mode === "navigate" ? "./" : request, { ignoreSearch: true }).then(
      (kept) =>
        kept ||
        fetch(request).then((response) => {
          if (response.ok && response.type === "basic") {
            const copy = response.clone();
            event.waitUntil(caches.open(version).then((cache) => cache.put(request, copy)));
          }
          return response;
        })
    )
  );
});
