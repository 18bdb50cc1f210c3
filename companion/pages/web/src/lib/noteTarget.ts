// What a note window shows: from its address (a note id, or a meeting's
// operation), or, for a spare window, from the "note-load" event (a note, a
// meeting, or a tag or topic when the spare is opened as a topic window).
import type { NoteRecord } from "./format";

export interface Target {
  id: string | null;
  edit: boolean;
  meeting: string | null;
  given: NoteRecord | null;
  // A spare window opened as a tag or topic window.
  tag?: string;
  topic?: string;
}

export function fromQuery(params: URLSearchParams): Target | null {
  const id = params.get("id");
  const meeting = params.get("meeting");
  if (!id && !meeting) return null;
  return { id, edit: params.get("edit") === "1", meeting, given: null };
}

export function fromLoad(payload: unknown): Target | null {
  if (!payload || typeof payload !== "object") return null;
  const o = payload as Record<string, unknown>;
  if (typeof o.meeting === "string") return { id: null, edit: false, meeting: o.meeting, given: null };
  if (typeof o.tag === "string" && o.tag) return { id: null, edit: false, meeting: null, given: null, tag: o.tag };
  if (typeof o.topic === "string" && o.topic) return { id: null, edit: false, meeting: null, given: null, topic: o.topic };
  if (typeof o.id !== "string" || !o.id) return null;
  const given = o.note && typeof o.note === "object" && (o.note as NoteRecord).id === o.id ? (o.note as NoteRecord) : null;
  return { id: o.id, edit: o.edit === true, meeting: null, given };
}
