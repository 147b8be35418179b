// The Markdown parser's own thread (`parser.ts`): a parse that runs past its time limit ends this worker.
import type { ParseRequest, WorkerMessage } from "./parser";
import { ParseService } from "./service";

const service = new ParseService();

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  for (const reply of service.handle(event.data)) self.postMessage(reply);
};
// Loaded and able to parse: the page's time limit for a parse counts from here.
self.postMessage({ ready: true } satisfies WorkerMessage);
