import { WEBSITE_URL } from "../config";
import { FRAMEWORK, getBridge } from "./bridge";

export type WebsitePage = "/register" | "/app/bank-accounts" | "/app/notifications" | "/app/security" | "/app/profile";

export function websiteUrl(page: WebsitePage): string {
  return WEBSITE_URL.replace(/\/+$/, "") + page;
}

// Opens one of the website's pages in the user's browser; a refusal shows nothing.
export function openWebsitePage(page: WebsitePage): void {
  getBridge()
    .invoke(FRAMEWORK.openUrl, { url: websiteUrl(page), with: null })
    .catch(() => {});
}

// The address of a link from untrusted text when it may be opened in the browser: http and https only.
export function externalUrl(href: unknown): string | null {
  if (typeof href !== "string") return null;
  try {
    const url = new URL(href);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

// Opens an http(s) address in the user's browser, never in the app's page; anything else is refused (false).
export function openExternal(href: string): boolean {
  const url = externalUrl(href);
  if (!url) return false;
  getBridge()
    .invoke(FRAMEWORK.openUrl, { url, with: null })
    .catch(() => {});
  return true;
}
