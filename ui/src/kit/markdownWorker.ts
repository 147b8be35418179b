// The Markdown parser's own thread (`markdownParser.ts`): a parse that runs past its time limit ends this worker.
import type { ParseRequest } from "./markdownParser";
import { ParseService } from "./markdownService";

const service = new ParseService();

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  for (const reply of service.handle(event.data)) self.postMessage(reply);
};
