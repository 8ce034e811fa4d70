// Draws the program mark (a spoked wheel on a rounded tile) into icons/32x32.png and icons/128x128.png.
// Run by hand when the mark changes: node tools/make-icons.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
};

function coverage(size, x, y) {
  // Coordinates in a 0..1 square.
  const u = (x + 0.5) / size, v = (y + 0.5) / size;
  const r = 0.2, inset = 0.03;
  const dx = Math.max(Math.abs(u - 0.5) - (0.5 - inset - r), 0);
  const dy = Math.max(Math.abs(v - 0.5) - (0.5 - inset - r), 0);
  if (Math.hypot(dx, dy) > r) return null;
  const d = Math.hypot(u - 0.5, v - 0.5);
  const angle = Math.atan2(v - 0.5, u - 0.5);
  const ring = d > 0.29 && d < 0.36;
  const hub = d < 0.07;
  const spokeWidth = 0.022;
  let spoke = false;
  for (let k = 0; k < 6; k++) {
    const a = (k * Math.PI) / 3 + Math.PI / 6;
    const off = Math.abs(Math.sin(angle - a)) * d;
    if (Math.cos(angle - a) > 0 && off < spokeWidth && d < 0.31) spoke = true;
  }
  return ring || hub || spoke ? "mark" : "tile";
}

function draw(size) {
  const ss = 4;
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < ss; sy++)
        for (let sx = 0; sx < ss; sx++) {
          const c = coverage(size * ss, x * ss + sx, y * ss + sy);
          if (!c) continue;
          const [cr, cg, cb] = c === "mark" ? [245, 247, 250] : [28 + (y / size) * 20, 132 - (y / size) * 30, 210];
          r += cr; g += cg; b += cb; a += 1;
        }
      const n = ss * ss;
      const o = 1 + x * 4;
      row[o] = a ? Math.round(r / a) : 0;
      row[o + 1] = a ? Math.round(g / a) : 0;
      row[o + 2] = a ? Math.round(b / a) : 0;
      row[o + 3] = Math.round((a / n) * 255);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const here = new URL("../icons/", import.meta.url);
for (const size of [32, 128]) writeFileSync(new URL(`${size}x${size}.png`, here), draw(size));
