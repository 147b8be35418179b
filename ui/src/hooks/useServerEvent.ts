import { useRef } from "react";
import { obj, str } from "../lib/read";
import { useNativeEvent } from "./useNativeEvent";

// Listens, while the calling screen is shown, to the marketplace's events of the given types (forwarded by the
// native side as "server-event" {type, payload}); the handler gets the type and the event's payload.
export function useServerEvent(types: readonly string[], handler: (type: string, payload: unknown) => void): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const key = types.join(" ");
  useNativeEvent<unknown>("server-event", (delivery) => {
    const type = str(obj(delivery).type);
    if (type && key.split(" ").includes(type)) handlerRef.current(type, obj(delivery).payload);
  });
}
