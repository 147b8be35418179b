import { useEffect, useState, type FormEvent } from "react";
import { setPrompter, type PromptOptions } from "../native/dialog";
import { Button } from "./Button";
import { TextField } from "./inputs";
import { holdComposingEnter } from "./keys";
import { Modal } from "./Modal";

interface Pending {
  id: number;
  message: string;
  options: PromptOptions;
  answer: (text: string | null) => void;
}

// Shows the page's own dialogs (`promptDialog`), one at a time in the order asked. Mounted once, at the root.
let asked = 0;

export function DialogHost() {
  const [queue, setQueue] = useState<Pending[]>([]);

  useEffect(
    () =>
      setPrompter(
        (message, options) =>
          new Promise<string | null>((resolve) => {
            setQueue((q) => [...q, { id: ++asked, message, options, answer: resolve }]);
          }),
      ),
    [],
  );

  const current = queue[0];
  if (!current) return null;
  const finish = (text: string | null) => {
    current.answer(text);
    setQueue((q) => q.slice(1));
  };
  return <PromptBox key={current.id} pending={current} onDone={finish} />;
}

function PromptBox({ pending, onDone }: { pending: Pending; onDone: (text: string | null) => void }) {
  const { message, options } = pending;
  const [text, setText] = useState(options.defaultValue ?? "");
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onDone(text);
  };
  return (
    <Modal label={options.title ?? message} onClose={() => onDone(null)} className="max-w-md">
      <form onSubmit={submit} onKeyDown={holdComposingEnter} className="flex flex-col gap-4 p-5">
        {options.title && <h2 className="text-base font-semibold text-fg">{options.title}</h2>}
        <label className="flex flex-col gap-2 text-sm text-fg">
          <span className="whitespace-pre-line">{message}</span>
          <TextField
            data-autofocus
            value={text}
            placeholder={options.placeholder}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={() => onDone(null)}>
            Hủy
          </Button>
          <Button type="submit">{options.okLabel ?? "OK"}</Button>
        </div>
      </form>
    </Modal>
  );
}
