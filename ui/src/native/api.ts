import { CommandError, invokeCommand } from "./invoke";

// Builds an API path from a template, percent-encoding every interpolated value so that data can never add a
// segment or a query parameter: apiPath`/api/v1/orders/${id}/cancel`.
export function apiPath(strings: TemplateStringsArray, ...values: Array<string | number>): string {
  let out = strings[0];
  values.forEach((value, i) => {
    out += encodeURIComponent(String(value)) + strings[i + 1];
  });
  return out;
}

// A path holding a "." or ".." segment would reach another endpoint than the one written; it is never sent.
export function hasDotSegment(path: string): boolean {
  const end = path.search(/[?#]/);
  const segments = (end < 0 ? path : path.slice(0, end)).split("/");
  return segments.some((s) => {
    const decoded = s.replace(/%2e/gi, ".");
    return decoded === "." || decoded === "..";
  });
}

export interface RequestOptions {
  // Sent as the Idempotency-Key header: one key per user action, the same on each of its retries (see
  // `useSubmitOnce`), so the server makes what it asks for once.
  idempotencyKey?: string;
}

function request<T>(method: string, path: string, body?: unknown, options?: RequestOptions): Promise<T> {
  if (hasDotSegment(path)) return Promise.reject(new CommandError("ERROR", "Đường dẫn không hợp lệ."));
  const args: Record<string, unknown> = { method, path };
  if (body !== undefined) args.body = body;
  if (options?.idempotencyKey) args.idempotencyKey = options.idempotencyKey;
  return invokeCommand<T>("api_request", args);
}

// The marketplace's HTTP API, reached only through the native `api_request` command.
export const apiClient = {
  get: <T = unknown>(path: string) => request<T>("GET", path),
  post: <T = unknown>(path: string, body?: unknown, options?: RequestOptions) =>
    request<T>("POST", path, body ?? {}, options),
  put: <T = unknown>(path: string, body: unknown, options?: RequestOptions) => request<T>("PUT", path, body, options),
  patch: <T = unknown>(path: string, body: unknown, options?: RequestOptions) =>
    request<T>("PATCH", path, body, options),
  del: <T = unknown>(path: string) => request<T>("DELETE", path),
};
