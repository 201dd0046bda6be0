// Subtitle files: reading SRT and WebVTT cues, writing SRT. Times are
// milliseconds of output time (the finished video). No DOM.

// h:mm:ss,fff or h:mm:ss.fff with 1-2 hour digits and 1-3 fraction digits.
const STAMP = /(\d{1,2}):(\d{2}):(\d{2})[,.](\d{1,3})/;

function stampMs(text) {
  const m = STAMP.exec(text);
  if (!m) return null;
  const [, h, min, s, frac] = m;
  return ((Number(h) * 60 + Number(min)) * 60 + Number(s)) * 1000 + Number(frac.padEnd(3, '0'));
}

/**
 * The cues of an SRT or WebVTT text as {start, end, text}, in file order.
 * Blocks without a timing line ("-->"), without two readable times or
 * without text (after markup tags are removed) are skipped; lines before the
 * timing line (counters, cue ids) are ignored. Never throws.
 * @param {string} text
 * @returns {{start: number, end: number, text: string}[]}
 */
export function parseSubtitles(text) {
  const out = [];
  const blocks = String(text ?? '').replace(/\r/g, '').split(/\n{2,}/);
  for (const block of blocks) {
    const lines = block.split('\n').filter((l) => l !== '');
    const at = lines.findIndex((l) => l.includes('-->'));
    if (at < 0) continue;
    const timing = lines[at];
    const arrow = timing.indexOf('-->');
    const start = stampMs(timing.slice(0, arrow));
    const end = stampMs(timing.slice(arrow + 3));
    if (start === null || end === null) continue;
    const cue = lines.slice(at + 1).join('\n').replace(/<[^>]*>/g, '').trim();
    if (!cue) continue;
    out.push({ start, end, text: cue });
  }
  return out;
}

function srtTime(ms) {
  const t = Math.max(0, Math.round(Number.isFinite(ms) ? ms : 0));
  const two = (n) => String(n).padStart(2, '0');
  const h = Math.floor(t / 3_600_000);
  const m = Math.floor(t / 60_000) % 60;
  const s = Math.floor(t / 1000) % 60;
  return `${two(h)}:${two(m)}:${two(s)},${String(t % 1000).padStart(3, '0')}`;
}

/**
 * SRT text of the items: numbered blocks separated by a blank line, times
 * rounded to whole ms (never below 0), each text as given.
 * @param {{start: number, end: number, text: string}[]} items
 */
export function writeSrt(items) {
  return items.map((it, i) => `${i + 1}\n${srtTime(it.start)} --> ${srtTime(it.end)}\n${it.text}\n`).join('\n');
}
