// A page of its own for the browser scenarios and the benchmark: the Git panel, a diff tab and the terminal laid
// out as the workspace shows them, against the fake native side that the init script installs. `?theme=dark`
// switches the theme.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { DiffView } from "../../src/git/DiffView";
import { GitCheckpointsPanel } from "../../src/git/GitCheckpointsPanel";
import type { DiffTarget } from "../../src/git/types";
import { DialogHost } from "../../src/kit/DialogHost";
import { TerminalPanel } from "../../src/terminal/TerminalPanel";
import "./panels.css";

declare global {
  interface Window {
    askedAi?: { command: string; output: string };
  }
}

const params = new URLSearchParams(location.search);
if (params.get("theme") === "dark") document.documentElement.classList.add("dark");
const root = params.get("root") ?? "/home/lan/cua-hang";
const live = params.get("live") !== "0";

function Panels() {
  const [version, setVersion] = useState(0);
  const [target, setTarget] = useState<DiffTarget | null>(null);
  const [terminal, setTerminal] = useState(true);
  const bump = () => setVersion((v) => v + 1);
  return (
    <div className="flex h-full">
      <aside className="w-80 shrink-0 border-r border-border bg-surface">
        <GitCheckpointsPanel
          root={root}
          live={live}
          version={version}
          onChangeCount={() => {}}
          onOpenDiff={setTarget}
          onRestored={bump}
        />
      </aside>
      <main className="flex min-w-0 flex-1 flex-col">
        <div className="min-h-0 flex-1 bg-surface">
          {target ? (
            <DiffView key={JSON.stringify(target)} root={root} version={version} onChanged={bump} {...target} />
          ) : (
            <p className="p-6 text-sm text-muted">Chọn một file để xem khác biệt.</p>
          )}
        </div>
        {terminal ? (
          <TerminalPanel root={root} onAskAi={(command, output) => (window.askedAi = { command, output })} onClose={() => setTerminal(false)} />
        ) : (
          <button type="button" className="h-8 border-t border-border text-xs text-muted" onClick={() => setTerminal(true)}>
            Mở Terminal
          </button>
        )}
      </main>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Panels />
    <DialogHost />
  </StrictMode>,
);
