// HEVC in MP4 from an encoder that hands out Annex B: WebKitGTK's HEVC
// encoder gives start-code-delimited access units and no decoder description.
// An MP4 ("hvc1") wants length-prefixed samples and the parameter sets in an
// HEVCDecoderConfigurationRecord (hvcC), which this module builds from the
// first key frame's VPS, SPS and PPS.

const VPS = 32;
const SPS = 33;
const PPS = 34;

/** The NAL units of an Annex B byte stream (without start codes and trailing zero bytes). */
export function splitAnnexB(bytes) {
  const starts = [];
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      starts.push(i + 3);
      i += 2;
    }
  }
  const out = [];
  for (let k = 0; k < starts.length; k++) {
    let end = k + 1 < starts.length ? starts[k + 1] - 3 : bytes.length;
    while (end > starts[k] && bytes[end - 1] === 0) end--;
    if (end > starts[k]) out.push(bytes.subarray(starts[k], end));
  }
  return out;
}

/** The type of an HEVC NAL unit (from its two-byte header). */
export function nalType(nal) {
  return (nal[0] >> 1) & 0x3f;
}

/** True when the bytes start with an Annex B start code. */
export function isAnnexB(bytes) {
  return bytes.length > 3 && bytes[0] === 0 && bytes[1] === 0 && (bytes[2] === 1 || (bytes[2] === 0 && bytes[3] === 1));
}

/**
 * One sample for an "hvc1" track: every NAL unit but the parameter sets (they
 * live in the hvcC), each behind its length in four bytes.
 */
export function toLengthPrefixed(nals) {
  const kept = nals.filter((n) => { const t = nalType(n); return t !== VPS && t !== SPS && t !== PPS; });
  let size = 0;
  for (const n of kept) size += 4 + n.length;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let p = 0;
  for (const n of kept) {
    view.setUint32(p, n.length);
    out.set(n, p + 4);
    p += 4 + n.length;
  }
  return out;
}

// The RBSP of a NAL unit: emulation-prevention bytes (00 00 03) removed.
function rbsp(nal) {
  const out = new Uint8Array(nal.length);
  let n = 0;
  let zeros = 0;
  for (let i = 0; i < nal.length; i++) {
    const b = nal[i];
    if (zeros >= 2 && b === 3) {
      zeros = 0;
      continue;
    }
    zeros = b === 0 ? zeros + 1 : 0;
    out[n++] = b;
  }
  return out.subarray(0, n);
}

class Bits {
  constructor(bytes) {
    this.bytes = bytes;
    this.pos = 0;
  }
  u(n) {
    let v = 0;
    for (let k = 0; k < n; k++) {
      const byte = this.bytes[this.pos >> 3];
      if (byte === undefined) throw new Error('The HEVC sequence parameter set is cut short.');
      v = v * 2 + ((byte >> (7 - (this.pos & 7))) & 1);
      this.pos++;
    }
    return v;
  }
  ue() {
    let zeros = 0;
    while (this.u(1) === 0) {
      if (++zeros > 31) throw new Error('The HEVC sequence parameter set is malformed.');
    }
    return 2 ** zeros - 1 + this.u(zeros);
  }
}

/** The fields of an SPS that the hvcC repeats. */
export function parseSps(nal) {
  const r = new Bits(rbsp(nal));
  r.u(16); // NAL header
  r.u(4); // sps_video_parameter_set_id
  const maxSubLayersMinus1 = r.u(3);
  const temporalIdNested = r.u(1);
  // profile_tier_level: the general part is copied byte for byte (12 bytes).
  const ptlStart = r.pos;
  const profileSpace = r.u(2);
  const tier = r.u(1);
  const profileIdc = r.u(5);
  const compat = r.u(32);
  r.u(48); // constraint flags
  const levelIdc = r.u(8);
  const ptlBytes = [];
  {
    const b = new Bits(r.bytes);
    b.pos = ptlStart;
    for (let k = 0; k < 12; k++) ptlBytes.push(b.u(8));
  }
  const subProfile = [];
  const subLevel = [];
  for (let i = 0; i < maxSubLayersMinus1; i++) {
    subProfile.push(r.u(1));
    subLevel.push(r.u(1));
  }
  if (maxSubLayersMinus1 > 0) for (let i = maxSubLayersMinus1; i < 8; i++) r.u(2);
  for (let i = 0; i < maxSubLayersMinus1; i++) {
    if (subProfile[i]) r.u(88);
    if (subLevel[i]) r.u(8);
  }
  r.ue(); // sps_seq_parameter_set_id
  const chromaFormat = r.ue();
  if (chromaFormat === 3) r.u(1);
  const width = r.ue();
  const height = r.ue();
  if (r.u(1)) { r.ue(); r.ue(); r.ue(); r.ue(); }
  const bitDepthLumaMinus8 = r.ue();
  const bitDepthChromaMinus8 = r.ue();
  return {
    profileSpace, tier, profileIdc, compat, levelIdc, ptlBytes,
    maxSubLayersMinus1, temporalIdNested, chromaFormat, width, height, bitDepthLumaMinus8, bitDepthChromaMinus8,
  };
}

/**
 * The HEVCDecoderConfigurationRecord for the parameter sets among `nals`, or
 * null when the VPS, SPS or PPS is missing.
 */
export function buildHvcC(nals) {
  const vps = nals.filter((n) => nalType(n) === VPS);
  const sps = nals.filter((n) => nalType(n) === SPS);
  const pps = nals.filter((n) => nalType(n) === PPS);
  if (!vps.length || !sps.length || !pps.length) return null;
  const s = parseSps(sps[0]);
  const arrays = [[VPS, vps], [SPS, sps], [PPS, pps]];
  let size = 23;
  for (const [, list] of arrays) {
    size += 3;
    for (const n of list) size += 2 + n.length;
  }
  const out = new Uint8Array(size);
  const v = new DataView(out.buffer);
  out[0] = 1; // configurationVersion
  out.set(s.ptlBytes, 1); // profile space, tier, profile, compatibility, constraints, level
  v.setUint16(13, 0xf000); // min_spatial_segmentation_idc 0
  out[15] = 0xfc; // parallelismType 0
  out[16] = 0xfc | (s.chromaFormat & 3);
  out[17] = 0xf8 | (s.bitDepthLumaMinus8 & 7);
  out[18] = 0xf8 | (s.bitDepthChromaMinus8 & 7);
  v.setUint16(19, 0); // avgFrameRate unknown
  out[21] = (((s.maxSubLayersMinus1 + 1) & 7) << 3) | ((s.temporalIdNested & 1) << 2) | 3; // 4-byte lengths
  out[22] = arrays.length;
  let p = 23;
  for (const [type, list] of arrays) {
    out[p++] = 0x80 | type; // array_completeness: all of this type are here
    v.setUint16(p, list.length);
    p += 2;
    for (const n of list) {
      v.setUint16(p, n.length);
      out.set(n, p + 2);
      p += 2 + n.length;
    }
  }
  return out;
}
