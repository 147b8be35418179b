// The parse client of one `Markdown`: its text goes to the parser (`parser.ts`: off the page's thread, under a time
// limit) and the latest answer comes back; what has arrived past that answer is shown as it stands once the parser
// has kept it waiting (`usePending`).
import { useEffect, useMemo, useRef, useState } from "react";
import { markdownParser, type FailCause } from "./parser";

export interface Parsed {
  text: string;
  // Null: the text is shown as plain text, for `cause`.
  blocks: string[] | null;
  cause?: FailCause;
}

// The latest parse of the text. With a worker the answer comes later (the last one is shown meanwhile); without
// one (a simulated page) at once.
export function useParsed(text: string, streaming: boolean): Parsed | null {
  const [parsed, setParsed] = useState<Parsed | null>(null);
  const latest = useRef<Parsed | null>(null);
  const client = useMemo(
    () =>
      markdownParser().client((text, blocks, cause) => {
        latest.current = { text, blocks, cause };
        setParsed(latest.current);
      }),
    [],
  );
  useEffect(() => () => client.close(), [client]);
  // Asked for during the render: a parser without a worker answers at once, so the text is drawn in this render.
  const asked = useRef<{ text: string; streaming: boolean } | null>(null);
  if (asked.current === null || asked.current.text !== text || asked.current.streaming !== streaming) {
    asked.current = { text, streaming };
    client.parse(text, !streaming);
  }
  return latest.current ?? parsed;
}

// What has arrived past the latest parse, once the parser has kept it waiting this long: shown as it stands, so an
// answer the parser is slow on (or a hostile one it ends up giving up on) is never missing from the pane meanwhile.
export const PREVIEW_AFTER_MS = 400;

export function usePending(text: string, parsed: Parsed | null): string {
  const follows = parsed === null || (parsed.text !== text && text.startsWith(parsed.text));
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!follows) {
      setLate(false);
      return;
    }
    const timer = setTimeout(() => setLate(true), PREVIEW_AFTER_MS);
    return () => clearTimeout(timer);
  }, [follows]);
  if (!follows || !late) return "";
  return parsed === null ? text : text.slice(parsed.text.length);
}
