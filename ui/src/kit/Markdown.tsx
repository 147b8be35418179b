import type { ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { externalUrl, openExternal } from "../native/website";
import { cx } from "./cx";

export interface MarkdownProps {
  text: string;
  className?: string;
  // Renderers for other elements (code blocks, …); links and images are always this component's own.
  components?: Omit<Components, "a" | "img">;
}

function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <button
      type="button"
      title={href}
      className="inline cursor-pointer break-all text-left text-accent underline underline-offset-2 hover:text-accent-hover"
      onClick={() => openExternal(href)}
    >
      {children}
    </button>
  );
}

// Markdown from an agent or a server (untrusted): GitHub-flavoured, raw HTML skipped. A link never navigates the
// page: http(s) opens in the browser, anything else is plain text. Images are never loaded: an http(s) image is a
// link to it, any other is its description.
export function Markdown({ text, className, components }: MarkdownProps) {
  const own: Components = {
    a: ({ href, children }) => {
      const url = externalUrl(href);
      return url ? <ExternalLink href={url}>{children}</ExternalLink> : <span>{children}</span>;
    },
    img: ({ src, alt }) => {
      const url = externalUrl(src);
      const caption = alt ? `[Ảnh: ${alt}]` : "[Ảnh]";
      return url ? <ExternalLink href={url}>{caption}</ExternalLink> : <span>{caption}</span>;
    },
  };
  return (
    <div className={cx("pelko-markdown select-text break-words text-sm leading-relaxed text-fg", className)}>
      <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml components={{ ...components, ...own }}>
        {text}
      </ReactMarkdown>
    </div>
  );
}
