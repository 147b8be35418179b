// The Markdown parser's own thread (`parser.ts`): a parse that runs past its time limit ends this worker.
import type { ParseRequest } from "./parser";
import { ParseService } from "./service";

const service = new ParseService();

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  for (const reply of service.handle(event.data)) self.postMessage(reply);
};
