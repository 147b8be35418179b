// The quick setup's state in one place: what the scan found, the probes and their reports, the form, and the step
// running now. Every change is an action of `setupReducer`, as the buyer's session keeps its lifecycle
// (`ai/sessionState.ts`); the steps of a setup and the texts they show are the table `SETUP_STEPS`.
import { providerName, type Detected, type ProbeReport, type Provider, type SetupMachine } from "./sellerModel";

// The setup's steps in order, each with the text shown while it runs. A probe run alone says only what it checks.
export const SETUP_STEPS = {
  probeAlone: (provider: string) => `Đang kiểm tra an toàn ${providerName(provider)}…`,
  probe: (provider: string) => `1/3 · Đang kiểm tra an toàn ${providerName(provider)} (tối đa 1-2 phút)…`,
  register: () => "2/3 · Đang đăng ký máy & đồng bộ CLI…",
  listing: () => "3/3 · Đang mở gói xả quota tự động…",
} as const;

// The form's fields, as typed.
export interface SetupForm {
  capText: string;
  title: string;
  description: string;
  proof: string | null;
  machineName: string;
  // The machine's name was typed: a name read from the server no longer replaces it.
  nameTouched: boolean;
}

export interface SetupState {
  // The agents found on this machine (null while scanning) and the marketplace's providers (their prices).
  detected: Detected[] | null;
  providers: Provider[];
  chosen: string | null;
  reports: Record<string, ProbeReport>;
  // The text of the step running now (probe or setup), null when none runs.
  step: string | null;
  // The agent being probed now, and why each agent's last probe could not run.
  probing: string | null;
  probeFailures: Record<string, string>;
  error: string | null;
  form: SetupForm;
  // This machine as the server knows it and the seller's listings (null while read; a failed read counts as
  // unknown, and the setup checks the listings again before it opens one).
  setup: SetupMachine | null;
}

export const initialSetup: SetupState = {
  detected: null,
  providers: [],
  chosen: null,
  reports: {},
  step: null,
  probing: null,
  probeFailures: {},
  error: null,
  form: { capText: "10000", title: "", description: "", proof: null, machineName: "", nameTouched: false },
  setup: null,
};

export type SetupAction =
  | { type: "scanBegan" }
  | { type: "scanned"; detected: Detected[]; providers: Provider[] }
  | { type: "setupRead"; setup: SetupMachine }
  | { type: "chosen"; provider: string }
  | { type: "form"; change: Partial<Omit<SetupForm, "nameTouched">> }
  | { type: "stepsBegan" }
  | { type: "step"; text: string }
  | { type: "probeBegan"; provider: string; text: string }
  | { type: "probed"; provider: string; report: ProbeReport }
  | { type: "probeFailed"; provider: string; error: string }
  | { type: "failed"; error: string }
  | { type: "stepsEnded" };

export function setupReducer(state: SetupState, action: SetupAction): SetupState {
  switch (action.type) {
    case "scanBegan":
      return { ...state, detected: null };
    case "scanned":
      // The first agent found is chosen unless one already is.
      return { ...state, detected: action.detected, providers: action.providers, chosen: state.chosen ?? action.detected[0]?.providerCode ?? null };
    case "setupRead": {
      // A machine set up before keeps its name: the field starts with it, unless a name was typed.
      const known = action.setup.machine?.displayName ?? "";
      const form = known && !state.form.nameTouched ? { ...state.form, machineName: known } : state.form;
      return { ...state, setup: action.setup, form };
    }
    case "chosen":
      return { ...state, chosen: action.provider };
    case "form": {
      const typedName = action.change.machineName !== undefined;
      return { ...state, form: { ...state.form, ...action.change, nameTouched: state.form.nameTouched || typedName } };
    }
    case "stepsBegan":
      return { ...state, error: null };
    case "step":
      return { ...state, step: action.text };
    case "probeBegan": {
      const { [action.provider]: _dropped, ...probeFailures } = state.probeFailures;
      return { ...state, step: action.text, probing: action.provider, probeFailures };
    }
    case "probed":
      return { ...state, probing: null, reports: { ...state.reports, [action.provider]: action.report } };
    case "probeFailed":
      return { ...state, probing: null, probeFailures: { ...state.probeFailures, [action.provider]: action.error } };
    case "failed":
      return { ...state, error: action.error };
    case "stepsEnded":
      return { ...state, step: null };
  }
}
