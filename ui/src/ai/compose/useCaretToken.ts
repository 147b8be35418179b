import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { caretTokens, insertToken, type CaretToken } from "../prompt";

// The "/" or "@" token at the caret of the compose box, the chosen row of its popup, and how a choice replaces it.
export function useCaretToken(box: RefObject<HTMLTextAreaElement | null>, textRef: RefObject<string>, setText: (text: string) => void) {
  const [token, setToken] = useState<CaretToken | null>(null);
  const [slashIndex, setSlashIndex] = useState(0);

  const examine = (value: string, caret: number) => {
    const next = caretTokens(value, caret);
    setToken(next);
    if (next?.kind === "slash") setSlashIndex(0);
  };

  // The caret goes where an insertion ended as soon as the new text is in the box, before the next key is
  // handled: placed any later, keys typed meanwhile would land at the wrong place.
  const pendingCaret = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = pendingCaret.current;
    if (at === null) return;
    pendingCaret.current = null;
    box.current?.focus();
    box.current?.setSelectionRange(at, at);
  });
  const placeCaret = (at: number) => {
    pendingCaret.current = at;
  };

  // The token replaced by a chosen row: up to the caret while the box has the focus, else up to the token's end.
  const choose = (insert: string) => {
    if (!token) return;
    const current = textRef.current;
    const caret = box.current && document.activeElement === box.current ? box.current.selectionStart : token.end;
    const next = insertToken(current, token.start, Math.max(token.start, caret), insert);
    setText(next.text);
    setToken(null);
    placeCaret(next.caret);
  };

  return { token, clear: () => setToken(null), slashIndex, setSlashIndex, examine, placeCaret, choose };
}
