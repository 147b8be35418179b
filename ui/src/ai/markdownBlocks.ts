const FILE_PATH = /^[A-Za-z0-9_./\\-]+\.[A-Za-z0-9]{1,8}$/;

// Inline code that names a project file ("src/app.ts"): letters, digits, "_", ".", "/", "\" and "-", ending in an
// extension, with at least one "/". Gives the path with "/" separators, or null.
export function inlineFilePath(code: string): string | null {
  if (!FILE_PATH.test(code) || !code.includes("/")) return null;
  return code.replace(/\\/g, "/");
}
