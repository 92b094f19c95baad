// Display and selection rules shared by several views and by the store.

import { INBOX_ID } from "./records";

/**
 * The name a view shows for a collection: "General" for the default collection (by id, or by a
 * stored name equal to "inbox" in any letter case), otherwise the trimmed stored name, or
 * `fallback` when that is empty.
 */
export function collectionDisplayName(
  collectionId: string | null | undefined,
  storedName: string | null | undefined,
  fallback: string,
): string {
  if (collectionId === INBOX_ID) return "General";
  const name = (storedName ?? "").trim();
  if (name.toLowerCase() === INBOX_ID) return "General";
  return name === "" ? fallback : name;
}

/** The message the page shows for a failure: its text, its message, or "Unknown error". */
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure !== null && typeof failure === "object" && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "Unknown error";
}

/**
 * The search selection after the results or the active note changed: -1 without results, the
 * position of `id` when it is among them, the current index while it stays in range, else 0.
 */
export function anchorSearchSelection(
  results: readonly { id: string }[],
  id: string | null,
  currentIndex: number,
): number {
  if (results.length === 0) return -1;
  if (id !== null) {
    const position = results.findIndex((result) => result.id === id);
    if (position >= 0) return position;
  }
  if (currentIndex >= 0 && currentIndex < results.length) return currentIndex;
  return 0;
}

/** Moves results whose id is open in a tab to the front, keeping the backend's order in each group. */
export function openTabsFirst<T extends { id: string }>(
  results: readonly T[],
  openIds: readonly string[],
): T[] {
  const open = new Set(openIds);
  return [...results.filter((r) => open.has(r.id)), ...results.filter((r) => !open.has(r.id))];
}
