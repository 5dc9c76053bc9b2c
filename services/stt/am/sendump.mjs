// Pocketsphinx's quantised mixture weights (a model's "sendump") as sphinxtrain's mixture_weights file,
// which its trainers read: each weight was stored as -log base 1.0001 of it, shifted right by mixw_shift,
// in one byte, laid out by feature stream, codeword and senone.

export function sendumpToMixw(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  const int = () => {
    const v = view.getInt32(at, true);
    at += 4;
    return v;
  };
  const string = () => {
    const n = int();
    const s = n ? new TextDecoder().decode(bytes.subarray(at, at + n - 1)) : null;
    at += n;
    return s;
  };
  // A header of text lines, ended by an empty one; the counts come after it.
  const header = {};
  for (let s = string(); s !== null; s = string()) {
    const [key, value] = s.split(" ");
    header[key] = Number(value);
  }
  if (header.cluster_count) throw new Error("sendump: clustered weights are not supported");
  const nFeat = header.feature_count;
  const shift = header.mixw_shift ?? 10;
  const nDensity = int();
  const nSen = int();
  const columns = nSen;
  if (!(nFeat > 0) || bytes.length - at !== nFeat * nDensity * nSen)
    throw new Error(`sendump: ${nFeat} streams of ${nDensity} × ${nSen} do not fill the file`);
  // mixture_weights: [senone][feature][codeword], each senone's weights of a stream summing to one.
  const weights = new Float32Array(nSen * nFeat * nDensity);
  for (let f = 0; f < nFeat; f++) {
    for (let d = 0; d < nDensity; d++) {
      for (let s = 0; s < nSen; s++) weights[(s * nFeat + f) * nDensity + d] = Math.pow(1.0001, -(bytes[at + s] << shift));
      at += columns;
    }
  }
  for (let row = 0; row < nSen * nFeat; row++) {
    const slice = weights.subarray(row * nDensity, (row + 1) * nDensity);
    const sum = slice.reduce((a, b) => a + b, 0);
    for (let d = 0; d < nDensity; d++) slice[d] /= sum;
  }
  const head = Buffer.from("s3\nversion 1.0\nendhdr\n");
  const dims = Buffer.alloc(20);
  [0x11223344, nSen, nFeat, nDensity, weights.length].forEach((v, i) => dims.writeUInt32LE(v, i * 4));
  return Buffer.concat([head, dims, Buffer.from(weights.buffer)]);
}
