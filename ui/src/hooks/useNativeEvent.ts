import { useEffect, useRef } from "react";
import { getBridge, type Unlisten } from "../native/bridge";

// Listens to a native event while the calling screen is shown. The latest handler gets each payload; the
// subscription is made once per event name and removed when the screen goes, also when it went before the
// subscription was confirmed.
export function useNativeEvent<T = unknown>(event: string, handler: (payload: T) => void, onReady?: () => void): void {
  const handlerRef = useRef(handler);
  const readyRef = useRef(onReady);
  handlerRef.current = handler;
  readyRef.current = onReady;

  useEffect(() => {
    let gone = false;
    let unlisten: Unlisten | null = null;
    getBridge()
      .listen(event, (delivery) => {
        if (!gone) handlerRef.current(delivery?.payload as T);
      })
      .then(
        (remove) => {
          if (gone) {
            remove();
            return;
          }
          unlisten = remove;
          readyRef.current?.();
        },
        () => {},
      );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event]);
}
