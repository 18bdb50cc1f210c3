// The recording as the pages show it: the recorder status that the program
// publishes, the elapsed time without pauses, the level meter and the live
// transcript built from "partial" and "segment" lines.

export interface RecorderStatus {
  clientId?: string;
  noteId?: string | null;
  startedAt?: string;
  pausedAt?: string | null;
  pausedMs?: number;
  stopping?: boolean;
  callEnded?: boolean;
  quiet?: boolean;
  workspace?: string | null;
  mode?: string;
  language?: string | null;
}

export interface RecorderSnapshot {
  phase: string;
  status: RecorderStatus | null;
  sequence?: number;
}

export const IDLE: RecorderSnapshot = { phase: "idle", status: null };

export function readSnapshot(value: unknown): RecorderSnapshot {
  if (!value || typeof value !== "object") return IDLE;
  const o = value as Record<string, unknown>;
  const phase = typeof o.phase === "string" ? o.phase : "idle";
  const status = o.status && typeof o.status === "object" ? (o.status as RecorderStatus) : null;
  return { phase, status, sequence: typeof o.sequence === "number" ? o.sequence : undefined };
}

/// Snapshots can arrive out of order (a command's answer and an event): the
/// one with the higher sequence wins, and one without a sequence (nothing
/// published yet) never replaces one with a sequence.
export function newerSnapshot(held: RecorderSnapshot, next: RecorderSnapshot): RecorderSnapshot {
  if (held.sequence === undefined) return next;
  if (next.sequence === undefined || next.sequence < held.sequence) return held;
  return next;
}

export function isRecording(s: RecorderSnapshot): boolean {
  return s.status !== null && (s.phase === "recording" || s.phase === "starting" || s.phase === "stopping");
}

export function isPaused(s: RecorderSnapshot): boolean {
  return !!s.status?.pausedAt;
}

/// Milliseconds recorded so far: from the start, less the pauses, frozen
/// while paused.
export function elapsedMs(status: RecorderStatus | null, now: number): number {
  if (!status?.startedAt) return 0;
  const started = Date.parse(status.startedAt);
  if (Number.isNaN(started)) return 0;
  const until = status.pausedAt ? Date.parse(status.pausedAt) : now;
  const end = Number.isNaN(until) ? now : until;
  return Math.max(0, end - started - (status.pausedMs ?? 0));
}

/// A meter level 0..1 from a "meeting-level" payload {me, them}.
export function meterLevel(payload: unknown): { me: number; them: number } {
  const clamp = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);
  const o = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  return { me: clamp(o.me), them: clamp(o.them) };
}

export interface TranscriptLine {
  key: string;
  speaker: string;
  text: string;
  partial: boolean;
}

export interface Transcript {
  lines: TranscriptLine[];
  partials: Record<string, string>;
}

export const EMPTY_TRANSCRIPT: Transcript = { lines: [], partials: {} };
const KEPT_LINES = 300;

/// Adds one "meeting-heard" line: a segment is final and ends its speaker's
/// partial text; a partial replaces that speaker's previous one.
export function hear(t: Transcript, line: unknown): Transcript {
  if (!line || typeof line !== "object") return t;
  const o = line as Record<string, unknown>;
  const speaker = typeof o.speaker === "string" ? o.speaker : "me";
  const text = typeof o.text === "string" ? o.text.trim() : "";
  if (o.type === "partial") return { ...t, partials: { ...t.partials, [speaker]: text } };
  if (o.type !== "segment") return t;
  const partials = { ...t.partials };
  delete partials[speaker];
  if (!text) return { ...t, partials };
  const key = typeof o.seq === "number" ? `s${o.seq}` : `n${t.lines.length}-${speaker}`;
  if (t.lines.some((l) => l.key === key)) return { ...t, partials };
  const lines = [...t.lines, { key, speaker, text, partial: false }].slice(-KEPT_LINES);
  return { lines, partials };
}

/// Final lines followed by the partial text of each speaker.
export function visibleLines(t: Transcript): TranscriptLine[] {
  const partial = Object.entries(t.partials)
    .filter(([, text]) => text)
    .map(([speaker, text]) => ({ key: `p-${speaker}`, speaker, text, partial: true }));
  return [...t.lines, ...partial];
}

/// The options of a new recording: the local offset from UTC (east positive)
/// and the page's workspace, with a note to record into when given.
export function startOptions(workspace: string | null, offsetMinutes: number, noteId?: string, title?: string) {
  const options: Record<string, unknown> = { offsetMinutes: Math.trunc(offsetMinutes), workspace: workspace ?? "" };
  if (noteId) options.noteId = noteId;
  if (title && title.trim()) options.title = title.trim();
  return options;
}
