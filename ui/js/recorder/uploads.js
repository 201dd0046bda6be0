// One upload chain per recorded stream: pieces are sent one after another in
// the order they came. After the first failed piece the later ones are dropped,
// so the file stays a decodable prefix of the recording rather than one with a hole.

/**
 * send(piece) answers a promise; onFailure(error) runs once, at the first
 * failure. append never throws and never rejects.
 */
export function createUploadChain(send, onFailure) {
  let tail = Promise.resolve();
  let failure = null;
  let dropped = 0;
  return {
    append(piece) {
      tail = tail.then(async () => {
        if (failure) {
          dropped += 1;
          return;
        }
        try {
          await send(piece);
        } catch (e) {
          failure = e;
          try {
            onFailure(e);
          } catch (ignored) {
            /* a failing reporter must not break the chain */
          }
        }
      });
    },
    /** Resolves once every piece appended so far was sent or dropped. */
    drain: () => tail,
    get failure() {
      return failure;
    },
    get dropped() {
      return dropped;
    },
  };
}
