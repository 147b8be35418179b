// How the parser's blocks cross from its worker to the page. A message's data is rebuilt on the page's thread in one
// task. A 2 MB answer's blocks are 16 million characters in 18,000 strings: as a list of strings WebKitGTK rebuilt
// them in 140-200 ms, as one string in 11-21 ms; V8 took 100-130 ms for the one string too in most runs. So the
// blocks travel as one string with where each ends, cut into messages of at most `PACK_CHARS` characters, each
// rebuilt in a task of its own, and the page takes each block out as a slice of it (which both engines keep as a
// view of that string, not a copy).

export interface PackedBlocks {
  // The blocks one after the other.
  text: string;
  // Where each block ends in `text`.
  ends: Int32Array;
}

// At most this many characters of blocks in one message (a block longer than that travels alone): 100 KB as UTF-16,
// below V8's 128 KiB for an ordinary heap object. A larger string is made in its large-object space, and a message of
// 500,000 characters once held the page 401 ms (387 of them waiting for the collector's sweeping) at a load of 6.
export const PACK_CHARS = 50_000;

// The blocks in packs of at most `limit` characters each, in order; a block longer than `limit` is a pack of its own.
export function packBlocks(blocks: readonly string[], limit = PACK_CHARS): PackedBlocks[] {
  const packs: PackedBlocks[] = [];
  let from = 0;
  while (from < blocks.length) {
    let to = from;
    let chars = 0;
    while (to < blocks.length && (to === from || chars + blocks[to].length <= limit)) chars += blocks[to++].length;
    const ends = new Int32Array(to - from);
    let at = 0;
    for (let i = from; i < to; i++) ends[i - from] = at += blocks[i].length;
    packs.push({ text: blocks.slice(from, to).join(""), ends });
    from = to;
  }
  return packs;
}

// A pack's blocks, in order.
export function unpackBlocks({ text, ends }: PackedBlocks): string[] {
  const blocks = new Array<string>(ends.length);
  let at = 0;
  for (let i = 0; i < ends.length; i++) blocks[i] = text.slice(at, (at = ends[i]));
  return blocks;
}
