// What the media recorders record into: the first type the web view supports.

export const RECORDER_TYPES = {
  camera: {
    candidates: ['video/mp4;codecs=avc1', 'video/mp4', 'video/webm;codecs=vp9', 'video/webm'],
    ext: (type) => (type.startsWith('video/mp4') ? 'mp4' : 'webm'),
    bitsKey: 'videoBitsPerSecond',
    bits: 6000000,
  },
};

/**
 * {ext, options} for MediaRecorder of `kind` ("camera"). Without a
 * supported type the recorder takes the web view's defaults and the file "webm".
 */
export function chooseRecorderType(kind, isTypeSupported) {
  const t = RECORDER_TYPES[kind];
  for (const type of t.candidates) {
    let ok = false;
    try {
      ok = !!isTypeSupported(type);
    } catch (e) {
      ok = false;
    }
    if (ok) return { ext: t.ext(type), options: { mimeType: type, [t.bitsKey]: t.bits } };
  }
  return { ext: 'webm', options: {} };
}
