// The one road between the page and the native side. The desktop window injects `window.__PELKO__` before the
// page runs; tests install a fake with `setBridge`. Both implement `NativeBridge`, so they cannot drift apart.

export type Unlisten = () => void;

// One delivery of a broadcast native event.
export interface NativeEvent {
  event: string;
  payload: unknown;
}

export type EventHandler = (event: NativeEvent) => void;

// How one call is handed its answer. `onPart`: a list answer too large to come in one piece is also handed over part
// by part as it arrives (each part the list's next elements, in order), so that a screen can show the first ones at
// once; the call still resolves with the whole list. A smaller answer comes whole, without parts.
export interface InvokeOptions {
  onPart?: (items: unknown[]) => void;
}

export interface NativeBridge {
  // Runs the named command with one argument object. Resolves with its JSON result; rejects with one text.
  invoke(name: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  // Subscribes to a broadcast native event; the handler receives each delivery. Resolves once the subscription
  // stands, with the function that removes it.
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

declare global {
  interface Window {
    __PELKO__?: NativeBridge;
  }
}

const MISSING = "Không kết nối được với ứng dụng.";

// Used when the page is opened outside the app: every command fails instead of hanging.
const detached: NativeBridge = {
  invoke: () => Promise.reject(MISSING),
  listen: () => Promise.resolve(() => {}),
};

let installed: NativeBridge | null = null;

export function setBridge(bridge: NativeBridge | null): void {
  installed = bridge;
}

export function getBridge(): NativeBridge {
  if (installed) return installed;
  if (typeof window !== "undefined" && window.__PELKO__) return window.__PELKO__;
  return detached;
}

// Native command names of the window framework's own services (folder picker, message box, browser).
export const FRAMEWORK = {
  dialogOpen: "plugin:dialog|open",
  dialogMessage: "plugin:dialog|message",
  openUrl: "plugin:opener|open_url",
} as const;
