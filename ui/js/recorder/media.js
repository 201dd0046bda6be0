// Small helpers over the web view's media devices shared by the preview, the
// meters and the recording.

export const stopTracks = (stream) => {
  if (stream) for (const t of stream.getTracks()) t.stop();
};

/**
 * getUserMedia that gives up after `ms` with "<what> timed out"; a stream that
 * arrives after that is released at once.
 */
export function getUserMediaWithin(constraints, ms, what) {
  return new Promise((resolve, reject) => {
    let done = false;
    const timer = setTimeout(() => {
      done = true;
      reject(new Error(`${what} timed out`));
    }, ms);
    navigator.mediaDevices.getUserMedia(constraints).then(
      (stream) => {
        if (done) {
          stopTracks(stream);
          return;
        }
        done = true;
        clearTimeout(timer);
        resolve(stream);
      },
      (e) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}
