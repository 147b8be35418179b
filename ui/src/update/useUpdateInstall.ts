import { useCallback, useState } from "react";
import { useNativeEvent } from "../hooks/useNativeEvent";
import { errorText, invokeCommand } from "../native/invoke";
import { progressPercent, PROGRESS_EVENT, type UpdateProgress } from "./types";

export interface UpdateInstall {
  installing: boolean;
  percent: number | null;
  error: string | null;
  install: () => Promise<void>;
}

// Installs the offered release. On success the app restarts and the call never answers; a failure shows its
// message and lets the user try again.
export function useUpdateInstall(): UpdateInstall {
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);

  useNativeEvent<UpdateProgress>(PROGRESS_EVENT, (p) => setPercent(progressPercent(p)));

  const install = useCallback(async () => {
    setError(null);
    setInstalling(true);
    try {
      await invokeCommand("update_install");
    } catch (e) {
      setError(errorText(e));
      setInstalling(false);
    }
  }, []);

  return { installing, percent, error, install };
}
