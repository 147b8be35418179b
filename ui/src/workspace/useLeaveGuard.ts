import { useCallback, useEffect, useRef, useState } from "react";
import { useBlocker, type Location } from "react-router";
import { confirmDialog } from "../native/dialog";

export const LEAVE_QUESTION = "Có file chưa lưu. Rời dự án và bỏ các thay đổi chưa lưu?";

// Nothing typed is lost on the way out: while a tab holds unsaved text, closing the window ("beforeunload"), any
// move to another screen (a link, a button, the history's back and forward) and the back button ask first.
// `goBack` is the back button: it asks, runs `beforeLeaving` (leaving the session) and goes to the projects.
export function useLeaveGuard(anyDirty: boolean, beforeLeaving: () => Promise<void>, goTo: () => void) {
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    if (!anyDirty) return;
    const onUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  }, [anyDirty]);

  const leaveAsked = useRef(false);
  const blocker = useBlocker(
    useCallback(
      ({ currentLocation, nextLocation }: { currentLocation: Location; nextLocation: Location }) =>
        anyDirty &&
        !leaveAsked.current &&
        (currentLocation.pathname !== nextLocation.pathname || currentLocation.search !== nextLocation.search),
      [anyDirty],
    ),
  );
  const blockerRef = useRef(blocker);
  useEffect(() => {
    blockerRef.current = blocker;
  });
  useEffect(() => {
    if (blocker.state !== "blocked") return;
    void confirmDialog(LEAVE_QUESTION).then((ok) => {
      const b = blockerRef.current;
      if (b.state !== "blocked") return;
      if (ok) b.proceed();
      else b.reset();
    });
  }, [blocker.state]);

  const goBack = async () => {
    if (leaving) return;
    if (anyDirty && !(await confirmDialog(LEAVE_QUESTION))) return;
    leaveAsked.current = true;
    setLeaving(true);
    try {
      await beforeLeaving();
    } finally {
      goTo();
    }
  };

  return { leaving, goBack };
}
