// The popover's list: a query typed by the user, an optional tag, pages of
// notes from GET /api/notes, and the rule that only the newest request's
// answer is shown (answers of older queries arriving late are dropped).
import type { NoteRecord } from "./format";
import { query } from "./format";

export interface ListQuery {
  text: string;
  tag: string | null;
}

export interface NotePage {
  notes: NoteRecord[];
  nextCursor?: string | null;
}

export interface ListState {
  query: ListQuery; // the newest query asked
  answered: ListQuery | null; // the query that `notes` answer; none before the first answer
  notes: NoteRecord[];
  nextCursor: string | null;
  loading: boolean;
  error: unknown;
}

export const PAGE_SIZE = 50;

export function listPath(q: ListQuery, cursor: string | null = null): string {
  const text = q.text.trim();
  return "/api/notes" + query({ q: text || null, tags: q.tag, limit: PAGE_SIZE, cursor, preview: true });
}

export function emptyList(q: ListQuery = { text: "", tag: null }): ListState {
  return { query: q, answered: null, notes: [], nextCursor: null, loading: true, error: null };
}

/// What the list shows: its notes, the failure to load them, that the
/// answered query found nothing (an empty `query`: there are no notes at
/// all), or nothing while the first answer is awaited.
export type ListView =
  | { kind: "notes" }
  | { kind: "failed" }
  | { kind: "nothing"; query: string }
  | { kind: "waiting" };

export function listView(s: ListState): ListView {
  if (s.notes.length > 0) return { kind: "notes" };
  if (s.error !== null) return { kind: "failed" };
  if (s.answered !== null) return { kind: "nothing", query: s.answered.text.trim() };
  return { kind: "waiting" };
}

/// Runs list requests and hands each settled state to `show`, dropping any
/// answer that is no longer the newest.
export class ListLoader {
  private serial = 0;
  private state: ListState = emptyList();

  constructor(
    private readonly fetchPage: (path: string) => Promise<NotePage>,
    private readonly show: (state: ListState) => void,
  ) {}

  current(): ListState {
    return this.state;
  }

  private set(next: ListState) {
    this.state = next;
    this.show(next);
  }

  /// A new query (or the same one again, after a change): the first page.
  /// The answer on show stays until the new one replaces it, so that a new
  /// query (clearing the search too) never flashes an empty list.
  async load(q: ListQuery): Promise<void> {
    const mine = ++this.serial;
    this.set({ ...this.state, query: q, loading: true, error: null });
    try {
      const page = await this.fetchPage(listPath(q));
      if (mine !== this.serial) return;
      this.set({ query: q, answered: q, notes: page.notes ?? [], nextCursor: page.nextCursor ?? null, loading: false, error: null });
    } catch (error) {
      if (mine !== this.serial) return;
      // Notes of another query are not shown as if they answered this one.
      const kept = this.state.answered !== null && sameQuery(q, this.state.answered);
      this.set(kept ? { ...this.state, loading: false, error }
        : { ...this.state, answered: null, notes: [], nextCursor: null, loading: false, error });
    }
  }

  /// The next page of the current query, appended without repeats.
  async more(): Promise<void> {
    const { query: q, nextCursor } = this.state;
    if (!nextCursor || this.state.loading) return;
    const mine = ++this.serial;
    this.set({ ...this.state, loading: true });
    try {
      const page = await this.fetchPage(listPath(q, nextCursor));
      if (mine !== this.serial) return;
      const seen = new Set(this.state.notes.map((n) => n.id));
      const added = (page.notes ?? []).filter((n) => !seen.has(n.id));
      this.set({ ...this.state, notes: [...this.state.notes, ...added], nextCursor: page.nextCursor ?? null, loading: false });
    } catch (error) {
      if (mine !== this.serial) return;
      this.set({ ...this.state, loading: false, error });
    }
  }
}

function sameQuery(a: ListQuery, b: ListQuery): boolean {
  return a.text.trim() === b.text.trim() && a.tag === b.tag;
}
