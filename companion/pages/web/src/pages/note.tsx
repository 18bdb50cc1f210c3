// A note in its own window: read and edit the title, text and tags; saves go
// to the library with the version they were based on, conflicts are shown,
// delete and restore; a meeting note shows its live transcript while it
// records.
import { useEffect, useRef, useState } from "preact/hooks";
import { attempt, invoke, listen } from "../lib/bridge";
import { api, pageWorkspace, params } from "../lib/app";
import { t } from "../lib/i18n";
import { ApiError, ConnectionError } from "../lib/api";
import { errorText } from "../lib/errors";
import { noteTitle, parseTags, type NoteRecord } from "../lib/format";
import { draftOf, sameDraft, saveDraft, takeTheirs, type Draft, type SaveState } from "../lib/editor";
import { isPaused, isRecording } from "../lib/recording";
import { mount, afterPaint } from "../ui/mount";
import { Icon } from "../ui/icons";
import { TextEditor } from "../ui/textEditor";
import { Banner, Meter, RecordingClock, Spinner, TranscriptView } from "../ui/parts";
import { useLanguage, useLevels, useNow, useRecorder, useTranscript } from "../ui/hooks";
import { TopicView } from "./topicView";
import { fromLoad, fromQuery, type Target } from "../lib/noteTarget";
import "./note.css";
import "./topic.css";

const SAVE_DELAY_MS = 700;

const NOTE_WIDTH = 560;

/// Asks the program for a window that fits the note (it clamps to the screen).
/// The page is measured at its own height, not stretched to the window's.
function fitWindow(initial: boolean) {
  const page = document.querySelector<HTMLElement>(".note-page");
  if (page) page.classList.add("measuring");
  const height = page ? page.scrollHeight : 0;
  if (page) page.classList.remove("measuring");
  if (height <= 0) return;
  const width = initial ? NOTE_WIDTH : window.innerWidth;
  attempt<boolean>("note_window_size", { width, height, initial, animate: !initial }, false).then((applied) => {
    // A window that showed before its page could paint (a hidden page may
    // get no frames) still takes the note's size once.
    if (initial && applied === false) attempt("note_window_size", { width, height, initial: false, animate: false }, false);
  });
}

let revealed = false;
function revealOnce() {
  if (revealed) return;
  revealed = true;
  const started = performance.now();
  afterPaint(() => {
    fitWindow(true);
    attempt("note_window_reveal", { phases: [["painted", Math.round(performance.now() - started)]] }, null);
  });
}

/// A meeting note's state as the server keeps it in its data ("recording",
/// "transcribing", ...), or null for other notes.
function meetingState(note: NoteRecord): string | null {
  const status = note.data && typeof note.data === "object" ? note.data.status : null;
  return typeof status === "string" ? status : null;
}

function LiveRecording({ noteId }: { noteId: string }) {
  const snapshot = useRecorder();
  const mine = isRecording(snapshot) && snapshot.status?.noteId === noteId;
  const paused = isPaused(snapshot);
  const now = useNow(mine && !paused);
  const label = () => `note-${noteId}`;
  const levels = useLevels(label);
  const transcript = useTranscript(label, snapshot.status?.clientId ?? null);
  if (!mine) return null;
  return (
    <section class="live card">
      <div class="row-flex">
        <RecordingClock snapshot={snapshot} now={now} />
        <strong class="grow">{t("liveTranscript")}</strong>
        <Meter level={paused ? 0 : levels.me} />
        <Meter level={paused ? 0 : levels.them} them />
        <button class="icon-btn" type="button" title={paused ? t("resume") : t("pause")}
          onClick={() => attempt("pause_recording", { paused: !paused }, null)}><Icon name={paused ? "play" : "pause"} /></button>
        <button class="icon-btn" type="button" title={t("stopRecording")} disabled={snapshot.phase === "stopping"}
          onClick={() => attempt("stop_recording", {}, null)}><Icon name="stop" /></button>
      </div>
      <TranscriptView transcript={transcript} />
    </section>
  );
}

function Editor({ target }: { target: Target }) {
  const workspace = pageWorkspace();
  const [noteId, setNoteId] = useState<string | null>(target.id);
  const [base, setBase] = useState<NoteRecord | null>(target.given);
  const [draft, setDraft] = useState<Draft | null>(target.given ? draftOf(target.given) : null);
  const [tagText, setTagText] = useState((target.given?.tags ?? []).join(", "));
  const [state, setState] = useState<SaveState>({ kind: "clean" });
  const [missing, setMissing] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [meetingTitle, setMeetingTitle] = useState<string | null>(null);
  const saving = useRef(false);
  const textArea = useRef<HTMLDivElement>(null);
  const latest = useRef({ base, draft, state });
  latest.current = { base, draft, state };

  const show = (note: NoteRecord) => {
    setBase(note);
    setDraft(draftOf(note));
    setTagText((note.tags ?? []).join(", "));
    setState({ kind: "clean" });
  };

  const load = async (id: string) => {
    try {
      const note = await api.get<NoteRecord>(`/api/notes/${encodeURIComponent(id)}`, { workspace });
      const { base: b, draft: held, state: now } = latest.current;
      // Keep what the user is typing: its save meets the newer version and
      // shows the conflict.
      if (now.kind === "conflict" || now.kind === "saving" || (b && held && !sameDraft(held, draftOf(b)))) return;
      show(note);
      setMissing(false);
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) setMissing(true);
      else if (!(e instanceof ConnectionError)) console.warn(e);
    } finally {
      revealOnce();
    }
  };

  // A meeting window learns its note from the pending meeting operation.
  useEffect(() => {
    if (target.meeting) {
      invoke<{ noteId?: string; title?: string }>("meeting_preparation", {})
        .then((p) => {
          setMeetingTitle(p.title ?? null);
          if (p.noteId) setNoteId(p.noteId);
        })
        .catch((e) => console.warn(e))
        .finally(revealOnce);
      attempt("meeting_open_timing", { phase: "page" }, null);
    }
  }, [target.meeting]);

  useEffect(() => {
    if (!noteId) return;
    if (target.given) revealOnce();
    load(noteId);
    attempt<boolean>("window_pin", {}, false).then((p) => setPinned(p === true));
  }, [noteId]);

  useEffect(() => listen<boolean>("window-pinned", (p) => setPinned(p === true)), []);
  useEffect(() => listen("fit-note", () => fitWindow(false)), []);

  useEffect(() => listen<Record<string, unknown>>("note-change", (p) => {
    if (!noteId || !p) return;
    const change = p.change as Record<string, unknown> | undefined;
    if (p.kind === "resync" || (change && change.note === noteId)) {
      if (change?.purged) setMissing(true);
      else if (!saving.current) load(noteId);
    }
  }), [noteId]);

  useEffect(() => {
    if (target.edit && draft) textArea.current?.focus();
  }, [target.edit, draft !== null]);

  // The window's title follows the note's.
  const title = base ? noteTitle({ ...base, ...(draft ?? {}) }) : meetingTitle;
  useEffect(() => {
    document.title = title ? `${title} — Quillet` : "Quillet";
    if (noteId) attempt("window_info", { title: title ?? t("untitled") }, null);
  }, [title, noteId]);

  const save = async () => {
    const { base: b, draft: d, state: s } = latest.current;
    if (!b || !d || saving.current || s.kind === "conflict") return;
    if (sameDraft(d, draftOf(b)) && s.kind !== "failed") return;
    saving.current = true;
    setState({ kind: "saving" });
    const outcome = await saveDraft({ patch: (path, body) => api.patch(path, body, { workspace }) }, b, d);
    saving.current = false;
    if (outcome.kind === "saved") {
      setBase(outcome.note);
      const stillSame = sameDraft(latest.current.draft ?? d, d);
      setState(stillSame ? { kind: "clean" } : { kind: "dirty" });
    } else if (outcome.kind === "conflict") {
      setState({ kind: "conflict", theirs: outcome.theirs });
    } else {
      setState({ kind: "failed", message: outcome.message, offline: outcome.offline });
    }
  };

  // Saves a short while after the last change.
  useEffect(() => {
    if (state.kind !== "dirty") return;
    const id = window.setTimeout(save, SAVE_DELAY_MS);
    return () => window.clearTimeout(id);
  }, [draft, state.kind]);

  useEffect(() => {
    const flush = () => {
      if (latest.current.state.kind === "dirty") save();
    };
    window.addEventListener("blur", flush);
    window.addEventListener("beforeunload", flush);
    return () => {
      window.removeEventListener("blur", flush);
      window.removeEventListener("beforeunload", flush);
    };
  }, []);

  const change = (next: Partial<Draft>) => {
    if (!draft) return;
    setDraft({ ...draft, ...next });
    if (state.kind !== "conflict") setState({ kind: "dirty" });
  };

  const remove = async () => {
    if (!base) return;
    try {
      await api.del(`/api/notes/${encodeURIComponent(base.id)}`, { workspace });
      setBase({ ...base, deletedAt: new Date().toISOString() });
    } catch (e) {
      setState({ kind: "failed", message: errorText(e), offline: e instanceof ConnectionError });
    }
  };

  const restore = async () => {
    if (!base) return;
    try {
      const note = await api.post<NoteRecord>(`/api/notes/${encodeURIComponent(base.id)}/restore`, undefined, { workspace });
      if (note && typeof note === "object" && note.id) show(note);
      else setBase({ ...base, deletedAt: null });
    } catch (e) {
      setState({ kind: "failed", message: errorText(e), offline: e instanceof ConnectionError });
    }
  };

  // A meeting's note is not on the server until its recording begins: its
  // window shows the meeting until the note arrives.
  if (missing && !target.meeting) return <div class="empty">{t("notFound")}</div>;
  if (target.meeting && !base) {
    return (
      <div class="note-page">
        <h1 class="meeting-title">{meetingTitle ?? t("recordMeeting")}</h1>
        <button class="btn rec" type="button" onClick={() => attempt("accept_meeting_preparation", {}, null)}>
          <Icon name="mic" /> {t("record")}
        </button>
      </div>
    );
  }
  if (!base || !draft) return <div class="empty"><Spinner /></div>;

  const trashed = !!base.deletedAt;
  return (
    <div class="note-page">
      <header class="note-bar row-flex">
        <SaveIndicator state={state} />
        <span class="grow" />
        <button type="button" class={`icon-btn${pinned ? " on" : ""}`} title={t("pin")} aria-pressed={pinned}
          onClick={() => attempt<boolean>("window_pin", { pinned: !pinned }, pinned).then((p) => setPinned(p === true))}>
          <Icon name="pin" />
        </button>
        {!trashed && (
          <button type="button" class="icon-btn" title={t("delete")} onClick={remove}><Icon name="trash" /></button>
        )}
      </header>
      {trashed && (
        <Banner tone="warn" icon="trash" actions={<button class="btn" type="button" onClick={restore}>{t("restore")}</button>}>
          {t("deleted")}
        </Banner>
      )}
      {state.kind === "conflict" && (
        <Banner tone="danger" icon="warn" actions={<>
          <button class="btn" type="button" onClick={() => {
            setBase(state.theirs);
            setState({ kind: "dirty" });
          }}>{t("keepMine")}</button>
          <button class="btn" type="button" onClick={() => {
            const taken = takeTheirs(state.theirs);
            show(taken.base);
          }}>{t("takeTheirs")}</button>
        </>}>
          <div>{t("conflict")}</div>
          <div class="small conflict-theirs">{noteTitle(state.theirs) ?? t("untitled")}</div>
        </Banner>
      )}
      {meetingState(base) === "transcribing" && (
        <div class="meeting-state muted small row-flex"><Spinner /> {t("transcribing")}</div>
      )}
      <LiveRecording noteId={base.id} />
      <input class="note-title" placeholder={t("title")} value={draft.title} readOnly={trashed} aria-label={t("title")}
        onInput={(e) => change({ title: (e.target as HTMLInputElement).value })} />
      <input class="note-tags" placeholder={t("addTag")} value={tagText} readOnly={trashed} aria-label={t("tags")}
        onInput={(e) => {
          const v = (e.target as HTMLInputElement).value;
          setTagText(v);
          change({ tags: parseTags(v) });
        }} />
      <div class="note-tag-links row-flex">
        {draft.tags.map((tag) => (
          <button type="button" class="chip" key={tag}
            onClick={() => attempt("open_tag_window", { tag, workspace }, null)}>#{tag}</button>
        ))}
      </div>
      <TextEditor editorRef={textArea} class="note-text" placeholder={t("text")} value={draft.text} readOnly={trashed}
        label={t("text")} onInput={(text) => change({ text })} />
    </div>
  );
}

function SaveIndicator({ state }: { state: SaveState }) {
  switch (state.kind) {
    case "clean": return <span class="muted small">{t("saved")}</span>;
    case "dirty": return <span class="muted small">{t("unsaved")}</span>;
    case "saving": return <span class="muted small row-flex"><Spinner /> {t("saving")}</span>;
    case "conflict": return <span class="small" style={{ color: "var(--danger)" }}>{t("unsaved")}</span>;
    case "failed":
      return state.offline
        ? <span class="small" style={{ color: "var(--warn)" }}>{t("savedOffline")}</span>
        : <span class="small" style={{ color: "var(--danger)" }}>{t("saveFailed", { reason: state.message })}</span>;
  }
}

function NotePage() {
  useLanguage();
  const [target, setTarget] = useState<Target | null>(() => fromQuery(params));
  useEffect(() => {
    const stop = listen("note-load", (p) => {
      const next = fromLoad(p);
      if (next) {
        revealed = false;
        setTarget(next);
      }
    });
    // A spare window waits, loaded, for its note.
    if (!target) attempt("spare_ready", {}, null);
    return stop;
  }, []);
  if (!target) return null;
  if (target.tag || target.topic) return <TopicView tag={target.tag ?? null} title={target.topic ?? null} />;
  return <Editor key={target.id ?? target.meeting ?? ""} target={target} />;
}

mount(NotePage);
