// What the media recorders record into: the first type the web view supports.

export const RECORDER_TYPES = {
  mic: {
    candidates: ['audio/mp4;codecs=mp4a.40.2', 'audio/mp4', 'audio/webm;codecs=opus', 'audio/webm'],
    ext: (type) => (type.includes('mp4') ? 'm4a' : 'webm'),
    bitsKey: 'audioBitsPerSecond',
    bits: 192000,
  },
  camera: {
    candidates: ['video/mp4;codecs=avc1', 'video/mp4', 'video/webm;codecs=vp9', 'video/webm'],
    ext: (type) => (type.startsWith('video/mp4') ? 'mp4' : 'webm'),
    bitsKey: 'videoBitsPerSecond',
    bits: 6000000,
  },
};

/**
 * {ext, options} for MediaRecorder of `kind` ("mic" or "camera"). Without a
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
