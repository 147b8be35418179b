import { getBridge, type InvokeOptions } from "./bridge";

export const GENERIC_ERROR = "Đã có lỗi xảy ra.";

// A failed native command as the screens see it: a machine-readable code and a message for the user.
export class CommandError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = "CommandError";
    this.code = code;
  }
}

// Builds the error from a rejection: "CODE|message" splits at the first bar; a text without a bar (or starting
// with one) is a plain message under the code "ERROR".
export function toCommandError(rejection: unknown): CommandError {
  if (rejection instanceof CommandError) return rejection;
  let text: string;
  if (typeof rejection === "string") text = rejection;
  else if (rejection instanceof Error) text = rejection.message;
  else return new CommandError("ERROR", GENERIC_ERROR);
  const bar = text.indexOf("|");
  if (bar > 0) return new CommandError(text.slice(0, bar), text.slice(bar + 1));
  return new CommandError("ERROR", text);
}

// The text to show for any caught value.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// Calls a native command. Arguments are never logged: some carry passwords and codes. `options.onPart` hears the
// parts of a large list answer as they come (see `InvokeOptions`).
export async function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  options?: InvokeOptions,
): Promise<T> {
  try {
    return (await (options ? getBridge().invoke(name, args, options) : getBridge().invoke(name, args))) as T;
  } catch (rejection) {
    throw toCommandError(rejection);
  }
}
