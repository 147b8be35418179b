// The reference the page's Markdown is held to: react-markdown with remark-gfm given the whole text at once, raw
// HTML skipped, with the agent's renderers (`agent`) or only the safe links.
import { render } from "@testing-library/react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { AGENT_COMPONENTS } from "../../../src/ai/AgentMarkdown";
import { SAFE_LINKS } from "../../../src/kit/markdown/Markdown";

export function reference(text: string, agent: boolean): string {
  const view = render(
    <div className="pelko-markdown">
      <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml components={{ ...(agent ? AGENT_COMPONENTS : {}), ...SAFE_LINKS }}>
        {text}
      </ReactMarkdown>
    </div>,
  );
  const html = view.container.firstElementChild!.innerHTML;
  view.unmount();
  return html;
}
