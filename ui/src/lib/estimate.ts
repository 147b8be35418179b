import { groupNumber, roundHalfUp } from "./format";

export interface UsageEstimate {
  cu: number;
  turnsMin: number;
  turnsMax: number;
  tasksMin: number;
  tasksMax: number;
  sonnetEquivVnd: number;
  opusEquivVnd: number;
  savingsVsSonnetPct: number;
  savingsVsOpusPct: number;
  pro5hPercent: number;
  full5hVnd: number;
  rawTokensEst: number;
}

// Reference prices of the vendor's own API per 1000 CU, for its two model classes.
const SONNET_PER_1000_CU = 76.5;
const OPUS_PER_1000_CU = 382.5;
// One full five-hour session of the vendor's paid plan.
const FULL_5H_CU = 4_415_900;
// Raw tokens per CU, prompt cache included.
const RAW_TOKENS_PER_CU = 6.8;

// What a credit buys at a price per 1000 CU (both in đồng), in the units a buyer can picture.
export function estimateUsage(credit: number, pricePer1000Cu: number): UsageEstimate {
  const p = Math.max(1, pricePer1000Cu);
  const cu = Math.max(0, Math.floor((Math.max(0, credit) * 1000) / p));
  const some = cu > 0;
  const turnsMin = some ? Math.max(1, Math.floor(cu / 8000)) : 0;
  const turnsMax = some ? Math.max(turnsMin, Math.floor(cu / 4000)) : 0;
  const tasksMin = some ? Math.max(1, Math.floor(cu / 25000)) : 0;
  const tasksMax = some ? Math.max(tasksMin, Math.floor(cu / 15000)) : 0;
  const savings = (reference: number) => (p < reference ? roundHalfUp(((reference - p) / reference) * 100) : 0);
  return {
    cu,
    turnsMin,
    turnsMax,
    tasksMin,
    tasksMax,
    sonnetEquivVnd: roundHalfUp((cu * SONNET_PER_1000_CU) / 1000),
    opusEquivVnd: roundHalfUp((cu * OPUS_PER_1000_CU) / 1000),
    savingsVsSonnetPct: savings(SONNET_PER_1000_CU),
    savingsVsOpusPct: savings(OPUS_PER_1000_CU),
    pro5hPercent: some ? Math.max(1, roundHalfUp((cu / FULL_5H_CU) * 100)) : 0,
    full5hVnd: roundHalfUp((FULL_5H_CU * p) / 1000),
    rawTokensEst: roundHalfUp(cu * RAW_TOKENS_PER_CU),
  };
}

// A share of the Pro plan's five-hour session: "45% phiên" under one session, "6,8 phiên" from one whole session
// up (a percentage in the hundreds reads as a typo).
export function pro5hShare(percent: number): string {
  if (percent < 100) return `${percent}% phiên`;
  return `${groupNumber(percent / 100, 1)} phiên`;
}
