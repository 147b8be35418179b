// What the parser's worker does with each request, apart from the worker itself (tests drive it on their thread).
import type { ParseReply, ParseRequest } from "./parser";
import { PACK_CHARS, packBlocks } from "./pack";
import { MarkdownDocument } from "./tree";

export class ParseService {
  private readonly documents = new Map<number, MarkdownDocument>();
  // Per client, the blocks last sent: a reply carries only the blocks from the first that changed.
  private readonly sent = new Map<number, string[]>();

  // `packChars`: the most characters of blocks in one message (`pack.ts`).
  constructor(private readonly packChars = PACK_CHARS) {}

  // The messages answering a request, in order (none for a close).
  handle(request: ParseRequest): ParseReply[] {
    const client = request.client;
    if (request.kind === "close") {
      this.documents.delete(client);
      this.sent.delete(client);
      return [];
    }
    const id = request.id;
    let blocks: string[];
    try {
      let document = this.documents.get(client);
      if (!document) this.documents.set(client, (document = new MarkdownDocument()));
      blocks = request.whole ? document.finish(request.text) : document.update(request.text);
    } catch {
      // Nesting past the parser's own stack: that text is shown as it stands.
      this.documents.delete(client);
      this.sent.delete(client);
      return [{ client, id, from: 0, blocks: null, more: false }];
    }
    const before = this.sent.get(client) ?? [];
    let from = 0;
    while (from < before.length && from < blocks.length && before[from] === blocks[from]) from++;
    this.sent.set(client, blocks);
    const packs = packBlocks(blocks.slice(from), this.packChars);
    if (packs.length === 0) return [{ client, id, from, blocks: { text: "", ends: new Int32Array(0) }, more: false }];
    return packs.map((pack, index) => {
      const reply: ParseReply = { client, id, from, blocks: pack, more: index < packs.length - 1 };
      from += pack.ends.length;
      return reply;
    });
  }
}
