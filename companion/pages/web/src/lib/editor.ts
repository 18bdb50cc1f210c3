// Saving a note's draft: a PATCH with the version the draft was based on.
// The library answers 409 with the stored note when someone else's change
// came first; the draft is kept and the user chooses which text stays.
import type { NoteRecord } from "./format";
import { ApiError, ConnectionError } from "./api";
import { errorText } from "./errors";

export interface Draft {
  title: string;
  text: string;
  tags: string[];
}

export type SaveState =
  | { kind: "clean" }
  | { kind: "dirty" }
  | { kind: "saving" }
  | { kind: "conflict"; theirs: NoteRecord }
  | { kind: "failed"; message: string; offline: boolean };

export function draftOf(note: NoteRecord): Draft {
  return { title: note.title ?? "", text: note.text ?? "", tags: [...(note.tags ?? [])] };
}

export function sameDraft(a: Draft, b: Draft): boolean {
  return a.title === b.title && a.text === b.text && a.tags.length === b.tags.length && a.tags.every((t, i) => t === b.tags[i]);
}

export interface Patcher {
  patch(path: string, body: unknown): Promise<unknown>;
}

export type SaveOutcome =
  | { kind: "saved"; note: NoteRecord }
  | { kind: "conflict"; theirs: NoteRecord }
  | { kind: "failed"; message: string; offline: boolean };

function conflictNote(e: ApiError): NoteRecord | null {
  const body = e.body as { note?: unknown } | null;
  const note = body && typeof body === "object" ? body.note : null;
  return note && typeof note === "object" && typeof (note as NoteRecord).id === "string" ? (note as NoteRecord) : null;
}

export async function saveDraft(api: Patcher, base: NoteRecord, draft: Draft): Promise<SaveOutcome> {
  const body: Record<string, unknown> = { title: draft.title, text: draft.text, tags: draft.tags };
  if (typeof base.version === "number") body.baseVersion = base.version;
  try {
    const answer = (await api.patch(`/api/notes/${encodeURIComponent(base.id)}`, body)) as NoteRecord | undefined;
    const note = answer && typeof answer === "object" && answer.id ? answer : { ...base, ...draft };
    return { kind: "saved", note };
  } catch (e) {
    if (e instanceof ApiError && e.status === 409) {
      const theirs = conflictNote(e);
      if (theirs) return { kind: "conflict", theirs };
    }
    return { kind: "failed", message: errorText(e), offline: e instanceof ConnectionError };
  }
}

/// Keeping one's own text after a conflict: the draft is based on their
/// version from now on, so the next save replaces it.
export function keepMine(theirs: NoteRecord): NoteRecord {
  return theirs;
}

/// Taking their text: the draft becomes theirs.
export function takeTheirs(theirs: NoteRecord): { base: NoteRecord; draft: Draft } {
  return { base: theirs, draft: draftOf(theirs) };
}
