// Keeps the page's own files so that it opens without a network. Nothing else is fetched, and
// nothing is sent: the page converts on the device.
"use strict";
const version = "@VERSION@";
const files = "@FILES@";

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(version).then((cache) => cache.addAll(files)));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n !== version).map((n) => caches.delete(n))))
      .then(() => self.clients.claim())
  );
});

// The page's files from the cache, the network only for what is not there.
self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(caches.match(event.request, { ignoreSearch: true }).then((kept) => kept || fetch(event.request)));
});
