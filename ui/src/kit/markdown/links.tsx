// Links and images in every Markdown on the page: a link never navigates the page (http(s) opens in the browser,
// anything else is plain text) and an image is never loaded (an http(s) image is a link to it, any other its
// description).
import type { ReactNode } from "react";
import type { Components } from "react-markdown";
import { externalUrl, openExternal } from "../../native/website";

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

// Links and images, for every Markdown on the page.
export const SAFE_LINKS: Components = {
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
