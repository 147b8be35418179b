import { bool, num, numOrNull, obj, page, str, strList, strOrNull, type Rec } from "../lib/read";
import { presenceOf, type Presence } from "../lib/vocab";

export interface SellerSummary {
  displayName: string;
  avatarUrl: string | null;
  rating: number;
  ratingCount: number;
  totalUsageCount: number;
  totalAiTurns: number;
  completionRate: number;
}

export interface Listing {
  id: string;
  slug: string;
  title: string;
  description: string;
  providerCode: string;
  providerName: string;
  instantAvailable: boolean;
  availableSlots: number;
  maxSlots: number;
  proofImageUrl: string | null;
  models: string[];
  dailyRemainingVnd: number | null;
  pricePer1000Cu: number;
  seller: SellerSummary;
}

export interface ListingDetail extends Listing {
  presence: Presence;
  minBudget: number;
  // False when the seller accepts each order by hand: a rental waits for them.
  autoAccept: boolean;
}

export interface Quote {
  creditBalance: number;
  budgetCap: number;
  sufficientFunds: boolean;
  // The listing's minimum when the quote tells it; 0 or absent when it does not.
  minBudget?: number;
}

export interface Review {
  id: string;
  reviewer: string;
  rating: number;
  comment: string;
  createdAt: string;
}

export interface ReviewsPage {
  items: Review[];
  total: number | null;
}

// What the reviews dialog is opened with.
export interface ReviewTarget {
  slug: string;
  title: string;
  sellerName: string;
  avatarUrl: string | null;
  rating: number;
  ratingCount: number;
  totalUsageCount: number;
  totalAiTurns: number;
}

function readSeller(value: unknown): SellerSummary {
  const s = obj(value);
  return {
    displayName: str(s.displayName),
    avatarUrl: strOrNull(s.avatarUrl),
    rating: num(s.rating),
    ratingCount: num(s.ratingCount),
    totalUsageCount: num(s.totalUsageCount),
    totalAiTurns: num(s.totalAiTurns),
    completionRate: num(s.completionRate),
  };
}

export function readListing(r: Rec): Listing | null {
  const slug = str(r.slug);
  if (!slug) return null;
  return {
    id: str(r.id),
    slug,
    title: str(r.title),
    description: str(r.description),
    providerCode: str(r.providerCode),
    providerName: str(r.providerName),
    instantAvailable: bool(r.instantAvailable),
    availableSlots: num(r.availableSlots),
    maxSlots: num(r.maxSlots),
    proofImageUrl: strOrNull(r.proofImageUrl),
    models: strList(r.models),
    dailyRemainingVnd: numOrNull(r.dailyRemainingVnd),
    pricePer1000Cu: num(r.pricePer1000Cu),
    seller: readSeller(r.seller),
  };
}

export function readListings(reply: unknown): Listing[] {
  return page(reply, readListing);
}

// A listing card in the in-project market: its presence, when it can be told, and its minimum budget.
export interface MarketCard extends Listing {
  presence: Presence | null;
  minBudget: number;
}

// The dot beside a card tells the same as its "Thuê ngay được" / "Đang bận / offline": an instantly available
// listing is online whatever else is said; one that is not is never shown online (its seats or hours are taken,
// so busy); without a presence nothing more is known and no dot is shown (the list answer often carries none).
export function cardPresence(instantAvailable: boolean, presence: string): Presence | null {
  if (instantAvailable) return "online";
  if (presence === "") return null;
  const p = presenceOf(presence);
  return p === "online" ? "busy" : p;
}

// Listing cards with their presence and minimum budget, as the in-project market shows them.
export function readListingCards(reply: unknown): MarketCard[] {
  return page(reply, (r) => {
    const listing = readListing(r);
    return listing && { ...listing, presence: cardPresence(listing.instantAvailable, str(r.presence)), minBudget: num(r.minBudget) };
  });
}

// The detail reply: {card, description}; null when it holds no usable card.
export function readListingDetail(reply: unknown): ListingDetail | null {
  const r = obj(reply);
  const card = obj(r.card);
  const listing = readListing(card);
  if (!listing) return null;
  return {
    ...listing,
    description: typeof r.description === "string" ? r.description : listing.description,
    presence: presenceOf(str(card.presence)),
    minBudget: num(card.minBudget),
    autoAccept: card.autoAccept !== false,
  };
}

export function readQuote(reply: unknown): Quote {
  const r = obj(reply);
  return {
    creditBalance: num(r.creditBalance),
    budgetCap: num(r.budgetCap),
    sufficientFunds: bool(r.sufficientFunds),
    ...(num(r.minBudget) > 0 ? { minBudget: num(r.minBudget) } : {}),
  };
}

export function readReviews(reply: unknown): ReviewsPage {
  const r = obj(reply);
  const total = numOrNull(r.total);
  return {
    items: page(reply, (x) => ({
      id: str(x.id),
      reviewer: str(x.reviewer),
      rating: Math.max(0, Math.min(5, Math.round(num(x.rating)))),
      comment: str(x.comment),
      createdAt: str(x.createdAt),
    })),
    total,
  };
}

// The wallet's credit balance, 0 while unknown.
export function readCredit(reply: unknown): number {
  return num(obj(obj(reply).balances).credit);
}

// Seats of a listing: its maxSlots, or 3 when none is set, and at least 1; free seats within 0..seats.
export function seatsOf(listing: Pick<Listing, "maxSlots" | "availableSlots">): { seats: number; free: number } {
  const seats = Math.max(1, listing.maxSlots > 0 ? listing.maxSlots : 3);
  return { seats, free: Math.max(0, Math.min(seats, listing.availableSlots)) };
}

// Free seats over a page of listings: each listing's available slots, negatives as 0.
export function freeSeatsOf(listings: Listing[]): number {
  return listings.reduce((sum, l) => sum + Math.max(0, l.availableSlots), 0);
}

// The credit a detail page estimates on: the quote's budget cap when the balance reaches the minimum budget,
// else 10,000 đ.
export function estimateCredit(quote: Quote | null, minBudget: number): number {
  return quote && quote.creditBalance >= minBudget ? quote.budgetCap : 10_000;
}

export function reviewTargetOf(listing: Listing): ReviewTarget {
  return {
    slug: listing.slug,
    title: listing.title,
    sellerName: listing.seller.displayName,
    avatarUrl: listing.seller.avatarUrl,
    rating: listing.seller.rating,
    ratingCount: listing.seller.ratingCount,
    totalUsageCount: listing.seller.totalUsageCount,
    totalAiTurns: listing.seller.totalAiTurns,
  };
}

// A rating with one decimal: "4,8".
export function ratingText(rating: number): string {
  return rating.toFixed(1).replace(".", ",");
}
