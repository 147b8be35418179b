import { DONG_SIGN, groupNumber, roundHalfUp } from "../lib/format";
import { cx } from "./cx";

const SIZES = { sm: "text-sm", md: "text-base", lg: "text-xl", xl: "text-3xl" } as const;

export interface MoneyAmountProps {
  amount: number;
  signed?: boolean;
  size?: keyof typeof SIZES;
  className?: string;
}

// An amount in đồng: "−" for negatives, "+" for positives when signed, coloured when signed, a muted "đ".
export function MoneyAmount({ amount, signed = false, size = "md", className }: MoneyAmountProps) {
  const rounded = roundHalfUp(amount);
  const sign = rounded < 0 ? "−" : signed && rounded > 0 ? "+" : "";
  const colour = signed ? (rounded < 0 ? "text-danger" : rounded > 0 ? "text-success" : undefined) : undefined;
  return (
    <span className={cx("font-semibold tabular-nums whitespace-nowrap", SIZES[size], colour, className)}>
      {sign}
      {groupNumber(Math.abs(rounded))}
      <span className="font-normal text-muted">{DONG_SIGN}</span>
    </span>
  );
}
