// The notes of a tag or of a topic (the notes that share a title), with the
// notes that mention the topic. Shown by topic windows, and by a spare note
// window that the program opens as a tag or topic window.
import { useEffect, useMemo, useState } from "preact/hooks";
import { attempt, listen } from "../lib/bridge";
import { api, pageWorkspace } from "../lib/app";
import { t } from "../lib/i18n";
import type { NoteRecord } from "../lib/format";
import { topicPaths } from "../lib/topics";
import type { NotePage } from "../lib/search";
import { errorText } from "../lib/errors";
import { Icon } from "../ui/icons";
import { Banner, NoteRow, Spinner } from "../ui/parts";
import { useLanguage } from "../ui/hooks";
import "./topic.css";

export function TopicView({ tag, title }: { tag: string | null; title: string | null }) {
  useLanguage();
  const workspace = pageWorkspace();
  const paths = useMemo(() => topicPaths(tag, title), [tag, title]);
  const [notes, setNotes] = useState<NoteRecord[] | null>(null);
  const [backlinks, setBacklinks] = useState<NoteRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pinned, setPinned] = useState(false);
  const now = useMemo(() => new Date(), [notes]);

  const load = async () => {
    try {
      const page = await api.get<NotePage>(paths.notes, { workspace });
      setNotes(page?.notes ?? []);
      setError(null);
      if (paths.backlinks) {
        const linked = await api.get<NotePage>(paths.backlinks, { workspace }).catch(() => ({ notes: [] }));
        setBacklinks(linked?.notes ?? []);
      }
    } catch (e) {
      setError(errorText(e));
      setNotes((n) => n ?? []);
    }
  };

  useEffect(() => {
    load().finally(() => attempt("window_ready", {}, null));
    const heading = tag ? `#${tag}` : title ?? "";
    document.title = `${heading} — Quillet`;
    attempt("window_info", { title: heading }, null);
    attempt<boolean>("window_pin", {}, false).then((p) => setPinned(p === true));
    const stops = [
      listen("note-change", () => load()),
      listen<boolean>("window-pinned", (p) => setPinned(p === true)),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  const open = (note: NoteRecord) =>
    attempt("open_note_window", { id: note.id, workspace, note: note as unknown as Record<string, unknown> }, null);

  return (
    <div class="topic">
      <header class="row-flex">
        <Icon name={tag ? "tag" : "link"} />
        <h1 class="grow ellipsis">{tag ? `#${tag}` : title}</h1>
        <button type="button" class={`icon-btn${pinned ? " on" : ""}`} title={t("pin")} aria-pressed={pinned}
          onClick={() => attempt<boolean>("window_pin", { pinned: !pinned }, pinned).then((p) => setPinned(p === true))}>
          <Icon name="pin" />
        </button>
        <button type="button" class="icon-btn" title={t("newNote")}
          onClick={() => attempt("open_compose_window", tag ? { tag, workspace } : { title: title ?? "", workspace }, null)}>
          <Icon name="plus" />
        </button>
      </header>
      <div class="muted small">{tag ? t("tagNotes", { tag }) : t("topicNotes", { title: title ?? "" })}</div>
      {error && <Banner tone="warn" icon="warn">{error}</Banner>}
      {notes === null ? <div class="empty"><Spinner /></div> : notes.length === 0 ? (
        <div class="empty">{t("noNotes")}</div>
      ) : (
        <div class="list">{notes.map((n) => <NoteRow key={n.id} note={n} onOpen={open} now={now} />)}</div>
      )}
      {paths.backlinks && (
        <section>
          <h2>{t("backlinks")}</h2>
          {backlinks === null ? <Spinner /> : backlinks.length === 0 ? (
            <div class="muted small">{t("noBacklinks")}</div>
          ) : (
            <div class="list">{backlinks.map((n) => <NoteRow key={n.id} note={n} onOpen={open} now={now} />)}</div>
          )}
        </section>
      )}
    </div>
  );
}

