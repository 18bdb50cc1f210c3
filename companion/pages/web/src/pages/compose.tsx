// A quick new note: title, text and tags, saved as a new note of the
// workspace; the window grows with its content.
import { useEffect, useRef, useState } from "preact/hooks";
import { attempt, listen } from "../lib/bridge";
import { api, pageWorkspace, params } from "../lib/app";
import { t } from "../lib/i18n";
import { parseTags, type NoteRecord } from "../lib/format";
import { errorText } from "../lib/errors";
import { mount } from "../ui/mount";
import { Banner } from "../ui/parts";
import { useLanguage } from "../ui/hooks";
import "./compose.css";

interface Seed {
  type: string | null;
  text: string;
  title: string;
  tag: string;
  workspace: string | null;
}

function seedOf(source: { get(key: string): string | null }): Seed {
  return {
    type: source.get("type") ?? source.get("kind"),
    text: source.get("text") ?? "",
    title: source.get("title") ?? "",
    tag: source.get("tag") ?? "",
    workspace: source.get("workspace"),
  };
}

function seedFromLoad(payload: unknown): Seed | null {
  if (!payload || typeof payload !== "object") return null;
  const o = payload as Record<string, unknown>;
  return seedOf({ get: (k) => (typeof o[k] === "string" ? (o[k] as string) : null) });
}

function Compose() {
  useLanguage();
  const [seed, setSeed] = useState<Seed>(() => seedOf(params));
  const [title, setTitle] = useState(seed.title);
  const [text, setText] = useState(seed.text);
  const [tags, setTags] = useState(seed.tag);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);

  useEffect(() => listen("compose-load", (p) => {
    const next = seedFromLoad(p);
    if (!next) return;
    setSeed(next);
    setTitle(next.title);
    setText(next.text);
    setTags(next.tag);
    setError(null);
    textArea.current?.focus();
  }), []);

  // Ready once drawn; a window without a query is a spare of the pool.
  useEffect(() => {
    const spare = !window.location.search;
    attempt(spare ? "spare_ready" : "window_ready", {}, null);
    textArea.current?.focus();
  }, []);

  // The textarea and the window grow with the text.
  useEffect(() => {
    const area = textArea.current;
    if (area) {
      area.style.height = "auto";
      area.style.height = `${area.scrollHeight}px`;
    }
    const height = box.current?.scrollHeight;
    if (height) attempt("compose_fit", { height }, null);
  }, [text, error]);

  const workspace = seed.workspace !== null ? (seed.workspace === "personal" ? "" : seed.workspace) : pageWorkspace();

  const save = async () => {
    if (!text.trim() && !title.trim()) {
      setError(t("composeEmpty"));
      return;
    }
    setBusy(true);
    setError(null);
    const body: Record<string, unknown> = { text, tags: parseTags(tags) };
    if (title.trim()) body.title = title.trim();
    if (seed.type) body.type = seed.type;
    try {
      await api.post<NoteRecord>("/api/notes", body, { workspace });
      window.close();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      save();
    } else if (e.key === "Escape") {
      window.close();
    }
  };

  return (
    <div class="compose" ref={box} onKeyDown={onKey}>
      <input class="compose-title" placeholder={t("composeTitle")} value={title} aria-label={t("title")}
        onInput={(e) => setTitle((e.target as HTMLInputElement).value)} />
      <textarea ref={textArea} class="compose-text" rows={3} placeholder={t("composeText")} value={text}
        aria-label={t("text")} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
      {error && <Banner tone="danger" icon="warn">{error}</Banner>}
      <footer class="row-flex">
        <input class="compose-tags grow" placeholder={t("addTag")} value={tags} aria-label={t("tags")}
          onInput={(e) => setTags((e.target as HTMLInputElement).value)} />
        <button class="btn" type="button" onClick={() => window.close()}>{t("cancel")}</button>
        <button class="btn primary" type="button" disabled={busy} onClick={save} title="Ctrl+Enter">{t("save")}</button>
      </footer>
    </div>
  );
}

mount(Compose);
