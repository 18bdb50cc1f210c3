// Texts made from note records, times and durations.

export interface NoteRecord {
  id: string;
  title?: string | null;
  text?: string | null;
  tags?: string[] | null;
  type?: string | null;
  data?: Record<string, unknown> | null;
  createdAt?: string;
  updatedAt?: string;
  activityAt?: string;
  deletedAt?: string | null;
  version?: number;
  clientId?: string | null;
  partial?: boolean;
}

function firstLine(text: string): string {
  for (const line of text.split("\n")) {
    const t = line.replace(/^[#>\-*\s]+/, "").trim();
    if (t) return t;
  }
  return "";
}

/// The title a note shows: its own title, a meeting's title, or its first
/// line of text; null when it has none of them (the page says "Untitled").
export function noteTitle(note: NoteRecord): string | null {
  const own = (note.title ?? "").trim();
  if (own) return own;
  const dataTitle = note.data && typeof note.data.title === "string" ? note.data.title.trim() : "";
  if (dataTitle) return dataTitle;
  const line = firstLine(note.text ?? "");
  return line ? line.slice(0, 120) : null;
}

/// A single-line excerpt of the text after the line used as its title.
export function noteSnippet(note: NoteRecord, length = 140): string {
  let text = note.text ?? "";
  if (!(note.title ?? "").trim()) {
    const title = firstLine(text);
    const at = text.indexOf(title);
    if (title && at >= 0) text = text.slice(at + title.length);
  }
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > length ? flat.slice(0, length - 1).trimEnd() + "…" : flat;
}

/// "m:ss", or "h:mm:ss" from an hour on; negative or non-finite counts as 0.
export function duration(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

/// A short, local date for a list row: the time today, the weekday within a
/// week, the day and month this year, else the full date.
export function shortDate(iso: string | undefined, now: Date, locale: string): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  const sameDay = d.toDateString() === now.toDateString();
  if (sameDay) return d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  const age = now.getTime() - d.getTime();
  if (age >= 0 && age < 6 * 86400000) return d.toLocaleDateString(locale, { weekday: "short" });
  if (d.getFullYear() === now.getFullYear()) return d.toLocaleDateString(locale, { day: "numeric", month: "short" });
  return d.toLocaleDateString(locale, { day: "numeric", month: "short", year: "numeric" });
}

/// Tags typed by the user: split at commas, "#" and white space trimmed,
/// empties and repeats dropped, order kept.
export function parseTags(input: string): string[] {
  const out: string[] = [];
  for (const piece of input.split(",")) {
    const tag = piece.trim().replace(/^#+/, "").trim();
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

/// A query string from the values that are present, in the given order.
export function query(values: Record<string, string | number | boolean | null | undefined>): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(values)) {
    if (value === null || value === undefined || value === "" || value === false) continue;
    params.set(key, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : "";
}
