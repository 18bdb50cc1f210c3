// The workspaces the popover offers: the personal library, the current one
// and those this computer has used before (kept in local storage, newest
// first), since the program's boundary has no list of them.

export const SEEN_KEY = "quillet.workspaces";
const KEPT = 12;

/// A workspace id as the server makes them: 24 hexadecimal characters.
export function isWorkspaceId(text: string): boolean {
  return /^[0-9a-fA-F]{24}$/.test(text);
}

export function readSeen(raw: string | null): string[] {
  if (!raw) return [];
  try {
    const list = JSON.parse(raw);
    return Array.isArray(list) ? list.filter((w): w is string => typeof w === "string" && isWorkspaceId(w)).slice(0, KEPT) : [];
  } catch {
    return [];
  }
}

/// `seen` with `workspace` first; the personal library and what is not a
/// workspace id are never listed.
export function remember(seen: string[], workspace: string | null | undefined): string[] {
  const id = (workspace ?? "").trim();
  if (!isWorkspaceId(id)) return seen;
  return [id, ...seen.filter((w) => w !== id)].slice(0, KEPT);
}
