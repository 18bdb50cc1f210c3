// The library's sync status as the popover and the note page show it.

export interface SyncFailure {
  noteId: string;
  message: string;
  title: string;
}

export interface SyncStatus {
  pending: number;
  blocked: number;
  downloaded: number;
  complete: boolean;
  downloadingMedia: boolean;
  error: string | null;
  failures: SyncFailure[];
}

/// The status from a command reply or a "library-status" payload: the record
/// itself, its JSON text, or {"workspace", "status"}. Null when unreadable.
export function readStatus(value: unknown): SyncStatus | null {
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== "object") return null;
  const o = value as Record<string, unknown>;
  if ("status" in o && !("pending" in o)) return readStatus(o.status);
  const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
  const failures = Array.isArray(o.failures)
    ? o.failures
        .filter((f): f is Record<string, unknown> => !!f && typeof f === "object")
        .map((f) => ({ noteId: String(f.noteId ?? ""), message: String(f.message ?? ""), title: String(f.title ?? "") }))
    : [];
  return {
    pending: count(o.pending),
    blocked: count(o.blocked),
    downloaded: count(o.downloaded),
    complete: o.complete === true,
    downloadingMedia: o.downloadingMedia === true,
    error: typeof o.error === "string" && o.error ? o.error : null,
    failures,
  };
}

/// The workspace a "library-status" payload is about: its "workspace" key
/// (null for the personal library), or undefined when the payload names none.
export function statusWorkspace(value: unknown): string | null | undefined {
  if (!value || typeof value !== "object" || !("workspace" in value)) return undefined;
  const w = (value as { workspace: unknown }).workspace;
  return typeof w === "string" && w && w !== "personal" ? w : null;
}

export type StatusKind =
  | "rejected" | "offline" | "conflict" | "server" | "busy" | "signedOut" | "syncing" | "downloading" | "synced";

/// What the last failed sync said ("error" names the failure's kind; any
/// other text, "retrying" included, is a server that could not be reached).
const FAILURE_KINDS: Record<string, StatusKind> = {
  conflict: "conflict",
  server: "server",
  rate_limited: "busy",
  unauthorized: "signedOut",
};

/// One headline for the status line; rejected changes come first because they
/// need the user, then a failing connection, then work under way.
export function statusKind(s: SyncStatus, online: boolean): StatusKind {
  if (s.blocked > 0 || s.failures.length > 0) return "rejected";
  if (!online) return "offline";
  if (s.error) return FAILURE_KINDS[s.error] ?? "offline";
  if (!s.complete) return "downloading";
  if (s.pending > 0 || s.downloadingMedia) return "syncing";
  return "synced";
}
