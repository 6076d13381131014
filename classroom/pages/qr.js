// QR codes of sign-in links, for the sheet: byte mode, error correction level M,
// versions 1 to 10 (up to 213 bytes), the mask of least penalty unless one is asked for.
var qr = (() => {
  // Per version (1..10) at level M: error correction bytes per block, and the data bytes of
  // each block (the longer blocks last).
  const blocks = [null,
    [10, [16]], [16, [28]], [26, [44]], [18, [32, 32]], [24, [43, 43]],
    [16, [27, 27, 27, 27]], [18, [31, 31, 31, 31]], [22, [38, 38, 39, 39]],
    [22, [36, 36, 36, 37, 37]], [26, [43, 43, 43, 43, 44]]];
  const alignment = [null, [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34],
    [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];

  // GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
  const exp = new Array(512), log = new Array(256);
  for (let i = 0, x = 1; i < 255; i++) {
    exp[i] = x; log[x] = i;
    x <<= 1;
    if (x & 256) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) exp[i] = exp[i - 255];
  const mul = (a, b) => (a && b ? exp[log[a] + log[b]] : 0);

  // The Reed-Solomon check bytes of data: the remainder by the product of (x - a^i), i < n.
  function reedSolomon(data, n) {
    let gen = [1];
    for (let i = 0; i < n; i++) {
      const next = new Array(gen.length + 1).fill(0);
      gen.forEach((c, j) => { next[j] ^= c; next[j + 1] ^= mul(c, exp[i]); });
      gen = next;
    }
    const rest = new Array(n).fill(0);
    for (const d of data) {
      const f = d ^ rest.shift();
      rest.push(0);
      for (let j = 0; j < n; j++) rest[j] ^= mul(gen[j + 1], f);
    }
    return rest;
  }

  // The remainder of bits * x^(width of gen - 1) by gen, over GF(2), appended to bits.
  function bch(bits, gen) {
    const width = Math.floor(Math.log2(gen));
    let r = bits << width;
    for (let i = Math.floor(Math.log2(r)); i >= width; i--) if (r >> i & 1) r ^= gen << (i - width);
    return bits << width | r;
  }

  function codewords(bytes, version) {
    const [ec, sizes] = blocks[version];
    const capacity = sizes.reduce((a, b) => a + b, 0);
    const bits = [];
    const put = (value, n) => { for (let i = n - 1; i >= 0; i--) bits.push(value >> i & 1); };
    put(4, 4);  // byte mode
    put(bytes.length, version < 10 ? 8 : 16);
    for (const b of bytes) put(b, 8);
    put(0, Math.min(4, capacity * 8 - bits.length));
    while (bits.length % 8) bits.push(0);
    const data = [];
    for (let i = 0; i < bits.length; i += 8) data.push(parseInt(bits.slice(i, i + 8).join(""), 2));
    for (let pad = 0; data.length < capacity; pad++) data.push(pad % 2 ? 0x11 : 0xec);
    // Split into blocks, each with its check bytes, then interleaved byte by byte.
    const parts = [];
    let at = 0;
    for (const n of sizes) { parts.push(data.slice(at, at + n)); at += n; }
    const checks = parts.map((p) => reedSolomon(p, ec));
    const out = [];
    for (let i = 0; i < Math.max(...sizes); i++) for (const p of parts) if (i < p.length) out.push(p[i]);
    for (let i = 0; i < ec; i++) for (const c of checks) out.push(c[i]);
    return out;
  }

  const masks = [
    (r, c) => (r + c) % 2 === 0,
    (r) => r % 2 === 0,
    (r, c) => c % 3 === 0,
    (r, c) => (r + c) % 3 === 0,
    (r, c) => (Math.floor(r / 2) + Math.floor(c / 3)) % 2 === 0,
    (r, c) => (r * c) % 2 + (r * c) % 3 === 0,
    (r, c) => ((r * c) % 2 + (r * c) % 3) % 2 === 0,
    (r, c) => ((r + c) % 2 + (r * c) % 3) % 2 === 0,
  ];

  // The symbol without data: finders, separators, timing, alignment, the dark module, and
  // the areas of format and version information reserved.
  function frame(version) {
    const size = 17 + 4 * version;
    const dark = [], fixed = [];
    for (let r = 0; r < size; r++) { dark.push(new Array(size).fill(false)); fixed.push(new Array(size).fill(false)); }
    const set = (r, c, d) => { dark[r][c] = d; fixed[r][c] = true; };
    for (const [fr, fc] of [[0, 0], [0, size - 7], [size - 7, 0]])
      for (let r = -1; r <= 7; r++) for (let c = -1; c <= 7; c++) {
        if (fr + r < 0 || fr + r >= size || fc + c < 0 || fc + c >= size) continue;
        const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
        set(fr + r, fc + c, ring !== 2 && ring !== 4);
      }
    for (let i = 8; i < size - 8; i++) { set(6, i, i % 2 === 0); set(i, 6, i % 2 === 0); }
    const at = alignment[version];
    const last = at[at.length - 1];
    for (const r of at) for (const c of at) {
      if ((r === 6 && c === 6) || (r === 6 && c === last) || (r === last && c === 6)) continue;  // over a finder
      for (let dr = -2; dr <= 2; dr++) for (let dc = -2; dc <= 2; dc++)
        set(r + dr, c + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
    }
    for (let i = 0; i < 9; i++) { if (!fixed[8][i]) set(8, i, false); if (!fixed[i][8]) set(i, 8, false); }
    for (let i = 0; i < 8; i++) { set(8, size - 1 - i, false); set(size - 1 - i, 8, false); }
    set(size - 8, 8, true);
    if (version >= 7) {
      const info = bch(version, 0x1f25);
      for (let i = 0; i < 18; i++) {
        const d = (info >> i & 1) === 1, a = size - 11 + i % 3, b = Math.floor(i / 3);
        set(a, b, d); set(b, a, d);
      }
    }
    return { size, dark, fixed };
  }

  function placeData(m, words) {
    const { size, dark, fixed } = m;
    let bit = 0;
    const total = words.length * 8;
    let upward = true;
    for (let right = size - 1; right > 0; right -= 2) {
      if (right === 6) right = 5;  // the vertical timing column
      for (let k = 0; k < size; k++) {
        const r = upward ? size - 1 - k : k;
        for (const c of [right, right - 1]) {
          if (fixed[r][c]) continue;
          dark[r][c] = bit < total && (words[bit >> 3] >> (7 - (bit & 7)) & 1) === 1;
          bit++;
        }
      }
      upward = !upward;
    }
  }

  // Format information: level M (0b00) and the mask, with its BCH check, XORed with 0x5412.
  function placeFormat(m, mask) {
    const { size, dark } = m;
    const f = bch(mask, 0x537) ^ 0x5412;
    const bitAt = (i) => (f >> i & 1) === 1;
    for (let i = 0; i <= 5; i++) dark[i][8] = bitAt(i);
    dark[7][8] = bitAt(6);
    dark[8][8] = bitAt(7);
    dark[8][7] = bitAt(8);
    for (let i = 9; i < 15; i++) dark[8][14 - i] = bitAt(i);
    for (let i = 0; i < 8; i++) dark[8][size - 1 - i] = bitAt(i);
    for (let i = 8; i < 15; i++) dark[size - 15 + i][8] = bitAt(i);
  }

  function penalty(dark) {
    const size = dark.length;
    let score = 0, count = 0;
    const lines = [];
    for (let i = 0; i < size; i++) { lines.push(dark[i]); lines.push(dark.map((row) => row[i])); }
    const finderLike = [true, false, true, true, true, false, true];
    for (const line of lines) {
      for (let i = 0, run = 1; i < size; i++) {
        if (i + 1 < size && line[i + 1] === line[i]) { run++; continue; }
        if (run >= 5) score += 3 + run - 5;
        run = 1;
      }
      // 1:1:3:1:1 with four light modules (or the edge) on one side.
      for (let i = 0; i + 7 <= size; i++) {
        if (!finderLike.every((d, k) => line[i + k] === d)) continue;
        const light = (from, to) => { for (let k = from; k < to; k++) if (k >= 0 && k < size && line[k]) return false; return true; };
        if (light(i - 4, i) || light(i + 7, i + 11)) score += 40;
      }
    }
    for (let r = 0; r < size; r++) for (let c = 0; c < size; c++) {
      if (dark[r][c]) count++;
      if (r + 1 < size && c + 1 < size) {
        const d = dark[r][c];
        if (dark[r][c + 1] === d && dark[r + 1][c] === d && dark[r + 1][c + 1] === d) score += 3;
      }
    }
    return score + 10 * Math.floor(Math.abs(count * 100 / (size * size) - 50) / 5);
  }

  // The modules of text's QR code (rows of booleans, true dark), of the smallest version that
  // holds it; with the mask given (0..7), else the one the penalty rules choose.
  function encode(text, mask) {
    const bytes = Array.from(new TextEncoder().encode(text));
    let version = 1;
    const room = (v) => blocks[v][1].reduce((a, b) => a + b, 0) - (v < 10 ? 2 : 3);
    while (version <= 10 && bytes.length > room(version)) version++;
    if (version > 10) throw new Error("too long for a QR code here: " + bytes.length + " bytes");
    const words = codewords(bytes, version);
    let best = null;
    for (let k = 0; k < 8; k++) {
      if (mask !== undefined && k !== mask) continue;
      const m = frame(version);
      placeData(m, words);
      for (let r = 0; r < m.size; r++) for (let c = 0; c < m.size; c++)
        if (!m.fixed[r][c] && masks[k](r, c)) m.dark[r][c] = !m.dark[r][c];
      placeFormat(m, k);
      const score = penalty(m.dark);
      if (!best || score < best.score) best = { score, dark: m.dark, version, mask: k };
    }
    return best;
  }

  // An SVG of the code with its quiet zone of four modules, as one path of dark squares.
  function svg(text, label) {
    const { dark } = encode(text);
    const n = dark.length + 8, ns = "http://www.w3.org/2000/svg";
    const s = document.createElementNS(ns, "svg");
    s.setAttribute("viewBox", "0 0 " + n + " " + n);
    s.setAttribute("role", "img");
    s.setAttribute("aria-label", label);
    s.setAttribute("shape-rendering", "crispEdges");
    s.classList.add("qr");
    const back = document.createElementNS(ns, "rect");
    back.setAttribute("width", n); back.setAttribute("height", n); back.setAttribute("fill", "#fff");
    let d = "";
    dark.forEach((row, r) => row.forEach((on, c) => { if (on) d += "M" + (c + 4) + " " + (r + 4) + "h1v1h-1z"; }));
    const path = document.createElementNS(ns, "path");
    path.setAttribute("d", d); path.setAttribute("fill", "#000");
    s.append(back, path);
    return s;
  }

  return { encode, svg };
})();
