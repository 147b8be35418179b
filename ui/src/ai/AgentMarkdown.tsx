import { createContext, memo, useContext, type ReactNode } from "react";
import type { Element } from "hast";
import { Markdown, useElementText, type MarkdownProps } from "../kit/markdown/Markdown";
import { inlineFilePath } from "./markdownBlocks";
import { ProjectRoot, projectPath } from "./projectPath";
import { CopyButton } from "./CopyButton";

// An agent's answer through the shared safe Markdown, with copy buttons on code blocks and inline file paths that
// open in the editor.

const InCodeBlock = createContext(false);
const OpenFile = createContext<((path: string) => void) | null>(null);

function textOf(children: ReactNode): string {
  if (typeof children === "string" || typeof children === "number") return String(children);
  if (Array.isArray(children)) return children.map(textOf).join("");
  if (children && typeof children === "object" && "props" in children)
    return textOf((children as { props: { children?: ReactNode } }).props.children);
  return "";
}

function InlineCode({ className, children }: { className?: string; children?: ReactNode }) {
  const inBlock = useContext(InCodeBlock);
  const openFile = useContext(OpenFile);
  const root = useContext(ProjectRoot);
  const text = textOf(children);
  const named = !inBlock && !className && openFile ? inlineFilePath(text) : null;
  const path = named === null ? null : projectPath(root, named);
  if (path && openFile)
    return (
      <button
        type="button"
        title="Mở file trong trình soạn thảo"
        onClick={() => openFile(path)}
        className="rounded bg-bg-subtle px-1 font-mono text-[0.85em] text-accent hover:underline"
      >
        {text}
      </button>
    );
  return (
    <code className={className ?? "rounded bg-bg-subtle px-1 font-mono text-[0.85em]"}>{children}</code>
  );
}

// A code block with a copy button for its whole text (a long one is drawn in slices: the text is the element's, not
// what is drawn of it yet).
function CodeBlock({ node, children }: { node?: Element; children?: ReactNode }) {
  const text = useElementText(node);
  return (
    <div className="group/code relative my-2">
      <pre className="overflow-x-auto rounded-md border border-border bg-bg-subtle p-3 font-mono text-xs leading-relaxed">
        <InCodeBlock.Provider value={true}>{children}</InCodeBlock.Provider>
      </pre>
      <CopyButton
        text={node ? text : textOf(children)}
        className="absolute right-1.5 top-1.5 opacity-0 group-hover/code:opacity-100 focus:opacity-100"
      />
    </div>
  );
}

// Code blocks get a copy button; links and images are the shared component's own (safe) renderers.
export const AGENT_COMPONENTS: NonNullable<MarkdownProps["components"]> = {
  pre: ({ node, children }) => <CodeBlock node={node}>{children}</CodeBlock>,
  code: ({ className, children }) => <InlineCode className={className}>{children}</InlineCode>,
};

export interface AgentMarkdownProps {
  text: string;
  streaming?: boolean;
  onOpenFile?: (path: string) => void;
}

// The answer goes through the shared Markdown: parsed as one document off the page's thread; while it streams, only
// its last block is parsed again as it grows, and the complete answer is parsed whole.
export const AgentMarkdown = memo(function AgentMarkdown({ text, streaming = false, onOpenFile }: AgentMarkdownProps) {
  return (
    <OpenFile.Provider value={onOpenFile ?? null}>
      <Markdown text={text} streaming={streaming} components={AGENT_COMPONENTS} />
    </OpenFile.Provider>
  );
});
