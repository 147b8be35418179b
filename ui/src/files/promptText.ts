// A blocking text question; the answer, or null when cancelled.
export async function promptText(message: string, initial: string): Promise<string | null> {
  return window.prompt(message, initial);
}
