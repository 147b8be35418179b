// Keys that belong to an input method's composition (Vietnamese Telex, Japanese, Chinese…) only build the text and
// must never act: Enter there picks a candidate or ends the word. Browsers mark such keys with `isComposing`;
// WebKit also sends the key that ends a composition with key code 229 and `isComposing` false.

interface KeyLike {
  key: string;
  nativeEvent?: { isComposing?: boolean; keyCode?: number };
  isComposing?: boolean;
  keyCode?: number;
}

export function isComposingKey(event: KeyLike): boolean {
  const native = event.nativeEvent ?? event;
  return native.isComposing === true || native.keyCode === 229;
}

// An Enter that may act (submit, run, pick): never one that belongs to a composition.
export function isActingEnter(event: KeyLike): boolean {
  return event.key === "Enter" && !isComposingKey(event);
}

// For a form's `onKeyDown`: an Enter inside a composition never submits the form.
export function holdComposingEnter(event: KeyLike & { preventDefault: () => void }): void {
  if (event.key === "Enter" && isComposingKey(event)) event.preventDefault();
}
