import { useState } from "react";
import { useNavigate } from "react-router";
import { useSubmitOnce } from "../hooks/useSubmitOnce";
import { obj, str } from "../lib/read";
import { apiClient } from "../native/api";
import { errorText } from "../native/invoke";

// Makes an order (renting or quick match) once per user action and opens its workspace; a failure is kept in
// `error`. `scope` is what the order is for (a listing, a provider): another scope is another action.
export function useCreateOrder(scope: unknown) {
  const navigate = useNavigate();
  const guard = useSubmitOnce(scope, { final: true });
  const [error, setError] = useState<string | null>(null);

  async function create(path: string, body: Record<string, unknown>) {
    setError(null);
    const out = await guard.run(async (idempotencyKey) => {
      const id = str(obj(await apiClient.post(path, body, { idempotencyKey })).id);
      if (!id) throw new Error("Máy chủ không trả về mã đơn.");
      navigate(`/workspace/${encodeURIComponent(id)}`);
    }, { path, body });
    if (out.status === "failed") setError(errorText(out.error));
  }

  return { busy: guard.busy, error, setError, create };
}
