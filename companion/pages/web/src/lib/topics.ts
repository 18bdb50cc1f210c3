// The requests of a tag or topic window.
import { query } from "./format";

/// A tag's notes; a topic's notes (those titled with it) and its backlinks.
export function topicPaths(tag: string | null, title: string | null): { notes: string; backlinks: string | null } {
  if (tag) return { notes: "/api/notes" + query({ tags: tag, limit: 100, preview: true }), backlinks: null };
  const name = title ?? "";
  return {
    notes: "/api/notes" + query({ title: name, limit: 100, preview: true }),
    backlinks: `/api/topics/${encodeURIComponent(name)}/backlinks` + query({ limit: 100, preview: true }),
  };
}
