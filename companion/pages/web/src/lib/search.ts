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
  query: ListQuery;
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
  return { query: q, notes: [], nextCursor: null, loading: true, error: null };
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
  async load(q: ListQuery): Promise<void> {
    const mine = ++this.serial;
    const keep = sameQuery(q, this.state.query) ? this.state.notes : [];
    this.set({ ...this.state, query: q, notes: keep, loading: true, error: null });
    try {
      const page = await this.fetchPage(listPath(q));
      if (mine !== this.serial) return;
      this.set({ query: q, notes: page.notes ?? [], nextCursor: page.nextCursor ?? null, loading: false, error: null });
    } catch (error) {
      if (mine !== this.serial) return;
      this.set({ ...this.state, loading: false, error });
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
