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
