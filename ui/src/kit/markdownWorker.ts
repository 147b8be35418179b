// The Markdown parser's own thread: each client's text is parsed as one document (`markdownTree.ts`), a growing
// one from its last block on. A parse that runs past its time limit ends this worker (`markdownParser.ts`).
import { MarkdownDocument } from "./markdownTree";
import type { ParseReply, ParseRequest } from "./markdownParser";

const documents = new Map<number, MarkdownDocument>();

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  const request = event.data;
  if (request.kind === "close") {
    documents.delete(request.client);
    return;
  }
  let reply: ParseReply;
  try {
    let document = documents.get(request.client);
    if (!document) documents.set(request.client, (document = new MarkdownDocument()));
    const blocks = request.whole ? document.finish(request.text) : document.update(request.text);
    reply = { client: request.client, text: request.text, blocks };
  } catch {
    // Nesting past the parser's own stack: that text is shown as it stands.
    documents.delete(request.client);
    reply = { client: request.client, text: request.text, blocks: null };
  }
  self.postMessage(reply);
};
