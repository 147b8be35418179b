// What the parser's worker does with each request, apart from the worker itself (tests drive it on their thread).
import type { ParseReply, ParseRequest } from "./markdownParser";
import { MarkdownDocument } from "./markdownTree";

export class ParseService {
  private readonly documents = new Map<number, MarkdownDocument>();
  // Per client, the blocks last sent: a reply carries only the blocks from the first that changed.
  private readonly sent = new Map<number, string[]>();

  handle(request: ParseRequest): ParseReply | null {
    const client = request.client;
    if (request.kind === "close") {
      this.documents.delete(client);
      this.sent.delete(client);
      return null;
    }
    try {
      let document = this.documents.get(client);
      if (!document) this.documents.set(client, (document = new MarkdownDocument()));
      const blocks = request.whole ? document.finish(request.text) : document.update(request.text);
      const before = this.sent.get(client) ?? [];
      let from = 0;
      while (from < before.length && from < blocks.length && before[from] === blocks[from]) from++;
      this.sent.set(client, blocks);
      return { client, text: request.text, from, blocks: blocks.slice(from) };
    } catch {
      // Nesting past the parser's own stack: that text is shown as it stands.
      this.documents.delete(client);
      this.sent.delete(client);
      return { client, text: request.text, from: 0, blocks: null };
    }
  }
}
