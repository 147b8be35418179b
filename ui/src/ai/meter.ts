import type { JournalRecord, SessionOrder } from "./types";

// The live cost meter of a session, all whole numbers: turns completed in this pane, input tokens (cached ones
// included), output tokens, consumption units, cost in đồng and the budget cap in đồng.
export interface UsageMeter {
  turns: number;
  input: number;
  output: number;
  cu: number;
  costVnd: number;
  budgetCap: number;
}

// A token count or amount from outside: a non-negative whole number, 0 when missing or not a number.
export function countOf(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : 0;
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

// A finite non-negative number from outside (a unit price may have decimals), 0 otherwise.
function priceOf(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : 0;
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// A decimal number as an exact fraction digits / 10^scale, read from its shortest text ("12.5", "1e-7").
function exactDecimal(x: number): { digits: bigint; scale: number } {
  const [mantissa, exponentText] = String(x).toLowerCase().split("e");
  const [whole, fraction = ""] = mantissa.split(".");
  let scale = fraction.length - Number(exponentText ?? 0);
  let digits = BigInt(whole + fraction);
  if (scale < 0) {
    digits *= 10n ** BigInt(-scale);
    scale = 0;
  }
  return { digits, scale };
}

// floor(cu × unitPrice / 1000) in exact arithmetic, capped at cap: a price such as 0.29 đồng per 1000 units must
// not lose a đồng to binary floating point.
export function costOf(cu: number, unitPrice: number, cap: number): number {
  const { digits, scale } = exactDecimal(unitPrice);
  const cost = (BigInt(cu) * digits) / (1000n * 10n ** BigInt(scale));
  const capped = cost < BigInt(cap) ? cost : BigInt(cap);
  return Number(capped);
}

// The meter of a new pane, from the order record when there is one.
export function initialMeter(order: SessionOrder | null | undefined): UsageMeter {
  if (!order) return { turns: 0, input: 0, output: 0, cu: 0, costVnd: 0, budgetCap: 0 };
  const cu = countOf(order.totalCu);
  const cap = countOf(order.price);
  return {
    turns: 0,
    input: countOf(order.totalInputTokens) + countOf(order.totalCachedTokens),
    output: countOf(order.totalOutputTokens),
    cu,
    costVnd: costOf(cu, priceOf(order.unitPrice), cap),
    budgetCap: cap,
  };
}

// Units of one turn: input, a tenth of the cached input (rounded up) and five times the output.
export function turnUnits(input: number, cached: number, output: number): number {
  return input + Math.ceil(cached / 10) + 5 * output;
}

// The meter after an agent's "turn_completed", priced with the order record as it is now.
export function meterAfterTurn(
  meter: UsageMeter,
  event: Record<string, unknown>,
  order: SessionOrder | null | undefined,
): UsageMeter {
  const i = countOf(event.input_tokens);
  const c = countOf(event.cached_input_tokens);
  const o = countOf(event.output_tokens);
  const cu = meter.cu + turnUnits(i, c, o);
  const unitPrice = order ? priceOf(order.unitPrice) : 0;
  const cap = order ? countOf(order.price) : meter.budgetCap;
  return {
    turns: meter.turns + 1,
    input: meter.input + i + c,
    output: meter.output + o,
    cu,
    costVnd: cap > 0 && unitPrice > 0 ? costOf(cu, unitPrice, cap) : meter.costVnd,
    budgetCap: cap,
  };
}

// The meter after the server's "session.usage": its totals win, each only when present.
export function meterAfterUsage(meter: UsageMeter, payload: Record<string, unknown>): UsageMeter {
  const take = (key: string, current: number) => (payload[key] === undefined || payload[key] === null ? current : countOf(payload[key]));
  return {
    ...meter,
    cu: take("totalCu", meter.cu),
    costVnd: take("costVnd", meter.costVnd),
    budgetCap: take("budgetCap", meter.budgetCap),
  };
}

// What is left of the budget, never negative.
export function budgetLeft(meter: UsageMeter): number {
  return Math.max(0, meter.budgetCap - meter.costVnd);
}

// What an order used before a pane was made, as this app's journal of the order recorded each turn's report.
export interface UsedBefore {
  // The turns it reported (one "usage" record each).
  turns: number;
  input: number;
  output: number;
  cu: number;
}

export function usedOfRecords(records: JournalRecord[]): UsedBefore {
  const used = { turns: 0, input: 0, output: 0, cu: 0 };
  for (const record of records) {
    if (record?.kind !== "usage") continue;
    const data = record.data ?? {};
    if (typeof data === "object" && data !== null && !Array.isArray(data) && record.data) used.turns += 1;
    const i = countOf(data.input_tokens);
    const c = countOf(data.cached_input_tokens);
    const o = countOf(data.output_tokens);
    used.input += i + c;
    used.output += o;
    used.cu += turnUnits(i, c, o);
  }
  return used;
}

// The meter once more is known: the order record read after the pane was made (its totals, its unit price), and
// what the order's journal says was used before (its turns too). No figure goes down: each count takes the largest known, and the
// cost is priced again once the unit price is known (a reopened workspace goes on from what the order has used).
export function meterWithKnown(meter: UsageMeter, order: SessionOrder | null | undefined, used?: UsedBefore): UsageMeter {
  const recorded = initialMeter(order);
  const cu = Math.max(meter.cu, recorded.cu, used?.cu ?? 0);
  const cap = (order && countOf(order.price)) || meter.budgetCap;
  const unitPrice = order ? priceOf(order.unitPrice) : 0;
  const priced = cap > 0 && unitPrice > 0 ? costOf(cu, unitPrice, cap) : 0;
  return {
    turns: Math.max(meter.turns, used?.turns ?? 0),
    input: Math.max(meter.input, recorded.input, used?.input ?? 0),
    output: Math.max(meter.output, recorded.output, used?.output ?? 0),
    cu,
    costVnd: Math.max(meter.costVnd, recorded.costVnd, priced),
    budgetCap: cap,
  };
}

// What the end panel says was used. The order's own figures once the marketplace has settled it: a charge, or an
// order completed with nothing to pay (the one case that is really free). Until then a 0 charge only means "not yet
// settled", even with the order's token totals filled in during the session: the running figures are shown, the
// meter's cost and the larger token count of the meter and the order. `costVnd` is null while a cost is not known
// (units used, no unit price read yet): shown as being worked out, never as 0đ.
export function usedFigures(
  order: SessionOrder | null | undefined,
  meter: UsageMeter,
): { costVnd: number | null; tokens: number } {
  const orderTokens = order
    ? countOf(order.totalInputTokens) + countOf(order.totalCachedTokens) + countOf(order.totalOutputTokens)
    : 0;
  const due = order ? countOf(order.duePrice) : 0;
  if (order && (due > 0 || order.status === "Completed")) return { costVnd: due, tokens: orderTokens };
  const tokens = Math.max(meter.input + meter.output, orderTokens);
  const priced = meter.costVnd > 0 || meter.cu === 0 || (order ? priceOf(order.unitPrice) > 0 : true);
  return { costVnd: priced ? meter.costVnd : null, tokens };
}
