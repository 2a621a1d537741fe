// The largest document converted, and the error a refusal carries: shared by the documents'
// interface (api.js) and the page's side of its worker (page.js), which refuses a file too large
// before it reads or posts it.

// The largest document converted: it is held in memory twice, with its parts expanded beside.
export const documentLimit = 256 * 1024 * 1024;

/** An Error with a code the caller can act on. */
export function documentError(code, message, extra = {}) {
  return Object.assign(new Error(message), { code }, extra);
}

/**
 * Refuses a document of size bytes where it is larger than documentLimit: before it is read,
 * where the caller can tell its size first.
 * @param {number} size
 */
export function checkSize(size) {
  if (size > documentLimit) {
    throw documentError("too-large", `a document larger than ${documentLimit >> 20} MiB`, {
      limit: documentLimit,
    });
  }
}
