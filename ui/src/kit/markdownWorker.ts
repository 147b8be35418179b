// The Markdown parser's own thread (`markdownParser.ts`): a parse that runs past its time limit ends this worker.
import type { ParseRequest } from "./markdownParser";
import { ParseService } from "./markdownService";

const service = new ParseService();

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  const reply = service.handle(event.data);
  if (reply) self.postMessage(reply);
};
