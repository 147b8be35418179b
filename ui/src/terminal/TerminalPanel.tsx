// The workspace's local terminal (placeholder until the panel is built).
export interface TerminalPanelProps {
  root: string;
  // The user asks the AI about the last command and its output.
  onAskAi: (command: string, output: string) => void;
  onClose: () => void;
}

export function TerminalPanel(_props: TerminalPanelProps) {
  return <div className="h-56 border-t border-border p-3 text-sm text-muted">Terminal</div>;
}
