// Level-meter arithmetic: linear peak to bar fraction, and the meters' fall-off.

/** −60 dBFS and below show empty, 0 dBFS full. */
export function toBar(v) {
  const db = 20 * Math.log10(Math.max(Number(v) || 0, 0.00001));
  return Math.min(1, Math.max(0, (db + 60) / 60));
}

/** Rises at once, falls gently. */
export function smooth(level, target) {
  return target > level ? target : 0.82 * level + 0.18 * target;
}

/** The largest absolute sample. */
export function peak(samples) {
  let p = 0;
  for (let i = 0; i < samples.length; i++) {
    const a = Math.abs(samples[i]);
    if (a > p) p = a;
  }
  return p;
}

/** The meter bar's width in percent. */
export const barPercent = (level) => `${Math.round(level * 100)}%`;
