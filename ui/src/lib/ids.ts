// Random bytes from the platform's secure source, drawn in batches: one call per 256 ids rather than one per id
// (a transcript of thousands of journal records makes an id for each), every byte used once.
const pool = new Uint8Array(16 * 256);
let used = pool.length;
const HEX = Array.from({ length: 256 }, (_, byte) => byte.toString(16).padStart(2, "0"));

// A random UUID (version 4), made from the platform's secure random source.
export function randomId(): string {
  if (used + 16 > pool.length) {
    crypto.getRandomValues(pool);
    used = 0;
  }
  const b = pool;
  const at = used;
  used += 16;
  const h = (i: number) => HEX[b[at + i]];
  const version = HEX[(b[at + 6] & 0x0f) | 0x40];
  const variant = HEX[(b[at + 8] & 0x3f) | 0x80];
  return (
    h(0) + h(1) + h(2) + h(3) + "-" + h(4) + h(5) + "-" + version + h(7) + "-" + variant + h(9) + "-" +
    h(10) + h(11) + h(12) + h(13) + h(14) + h(15)
  );
}
