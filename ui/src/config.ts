// The marketplace's website, whose sign-up and account pages open in the browser. A build may point it elsewhere
// with VITE_PELKO_WEBSITE_URL.
export const WEBSITE_URL: string = import.meta.env.VITE_PELKO_WEBSITE_URL || "https://pelko.dev";
