// The popover: sign-in, or the current workspace's notes with search, tags
// and topics, the library status, recording and the account's actions.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { attempt, invoke, listen } from "../lib/bridge";
import { api, currentSession, refreshSession, sessionEnded, signOut } from "../lib/app";
import { t } from "../lib/i18n";
import { ListLoader, emptyList, listView, type ListState, type NotePage } from "../lib/search";
import type { NoteRecord } from "../lib/format";
import { readStatus } from "../lib/status";
import { isWorkspaceId, readSeen, remember, SEEN_KEY } from "../lib/workspaces";
import { errorText } from "../lib/errors";
import { mount, afterPaint } from "../ui/mount";
import { Icon } from "../ui/icons";
import { Banner, LibraryStatusLine, NoteRow, Spinner } from "../ui/parts";
import { useEvent, useLanguage, useLibraryStatus, useOnline, useRecorder, useSession } from "../ui/hooks";
import { SignIn } from "./signin";
import { RecordBar } from "./recordbar";
import "./popover.css";

interface Counted {
  name: string;
  count?: number;
}

const ownLabel = () => "popover";

function reveal() {
  afterPaint(() => attempt("popover_reveal", {}, null));
}

// The program writes the page's own timings with its timing lines, when on.
let timing: Promise<boolean> | null = null;
function reportTiming(report: string) {
  timing ??= attempt<boolean>("timing_enabled", {}, false);
  timing.then((on) => on && attempt("render_probe", { report }, null));
}

function storage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function Notes({ workspace }: { workspace: string }) {
  const [text, setText] = useState("");
  const [tag, setTag] = useState<string | null>(null);
  const [list, setList] = useState<ListState>(emptyList());
  const [tags, setTags] = useState<Counted[]>([]);
  const [topics, setTopics] = useState<Counted[]>([]);
  const [showTopics, setShowTopics] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  const now = useMemo(() => new Date(), [list]);
  const view = listView(list);

  const loader = useMemo(
    () => new ListLoader((path) => api.get<NotePage>(path, { workspace }), setList),
    [workspace],
  );
  const reload = useCallback(() => loader.load({ text, tag }), [loader, text, tag]);

  const loadCatalogs = useCallback(() => {
    api.get<Counted[]>("/api/tags", { workspace }).then((v) => setTags(Array.isArray(v) ? v : []), () => {});
    api.get<Counted[]>("/api/topics", { workspace }).then((v) => setTopics(Array.isArray(v) ? v : []), () => {});
  }, [workspace]);

  // Search as you type: a short pause after the last key, none for the first load.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      loader.load({ text, tag }).then(reveal);
      return;
    }
    const id = window.setTimeout(reload, 120);
    return () => window.clearTimeout(id);
  }, [text, tag, loader]);

  useEffect(loadCatalogs, [loadCatalogs]);

  const pending = useRef<number | null>(null);
  useEvent<Record<string, unknown>>("note-change", (change) => {
    const about = change && "workspace" in change ? (change.workspace as string | null) ?? "" : undefined;
    if (about !== undefined && about !== workspace) return;
    if (pending.current !== null) window.clearTimeout(pending.current);
    pending.current = window.setTimeout(() => {
      pending.current = null;
      reload();
      loadCatalogs();
    }, 150);
  });

  useEvent("popover-shown", () => {
    const shown = performance.now();
    const showList = () => {
      reveal();
      afterPaint(() => reportTiming(`list ${Math.round(performance.now() - shown)} ms ${loader.current().notes.length} notes`));
    };
    // While hidden the list follows every note change, so the one on the
    // page is current: it shows at once and is refreshed behind. Only a list
    // that has nothing to show yet is waited for.
    const kept = loader.current();
    if (kept.notes.length > 0 || (!kept.loading && !kept.error)) {
      showList();
      reload();
    } else {
      reload().then(showList);
    }
    search.current?.focus();
    search.current?.select();
  });

  const open = (note: NoteRecord) =>
    attempt("open_note_window", { id: note.id, workspace, note: note as unknown as Record<string, unknown> }, null);

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && list.notes[0]) open(list.notes[0]);
  };

  const chips = showTopics ? topics : tags;
  return (
    <>
      <div class="searchbar">
        <Icon name="search" />
        <input ref={search} class="search" type="search" placeholder={t("search")} value={text} autoFocus
          onInput={(e) => setText((e.target as HTMLInputElement).value)} onKeyDown={onKey} aria-label={t("search")} />
        {list.loading && <Spinner />}
      </div>
      {(tags.length > 0 || topics.length > 0) && (
        <div class="chips-bar">
          <button type="button" class={`chip${showTopics ? "" : " on"}`} onClick={() => setShowTopics(false)}>{t("tags")}</button>
          <button type="button" class={`chip${showTopics ? " on" : ""}`} onClick={() => setShowTopics(true)}>{t("topics")}</button>
          <span class="divider" />
          <div class="chips grow">
            {chips.map((c) => (
              <button type="button" key={c.name} class={`chip${!showTopics && tag === c.name ? " on" : ""}`}
                onClick={() => showTopics
                  ? attempt("open_topic_window", { title: c.name, workspace }, null)
                  : setTag(tag === c.name ? null : c.name)}
                onDblClick={() => !showTopics && attempt("open_tag_window", { tag: c.name, workspace }, null)}>
                {showTopics ? c.name : `#${c.name}`}
                {typeof c.count === "number" && <span class="count">{c.count}</span>}
              </button>
            ))}
          </div>
        </div>
      )}
      {tag && (
        <div class="filter row-flex small">
          <span class="tag">#{tag}</span>
          <button type="button" class="icon-btn" title={t("tagNotes", { tag })}
            onClick={() => attempt("open_tag_window", { tag, workspace }, null)}><Icon name="link" size={14} /></button>
          <span class="grow" />
          <button type="button" class="icon-btn" title={t("allNotes")} onClick={() => setTag(null)}><Icon name="close" size={14} /></button>
        </div>
      )}
      <div class="list scroll" role="list">
        {view.kind === "failed" ? (
          <Banner tone="warn" icon="warn" actions={<button class="btn" type="button" onClick={reload}>{t("retry")}</button>}>
            {t("listFailed")}
          </Banner>
        ) : view.kind === "nothing" ? (
          <div class="empty">{view.query ? t("noMatches", { query: view.query }) : t("noNotes")}</div>
        ) : (
          list.notes.map((n) => <NoteRow key={n.id} note={n} onOpen={open} now={now} />)
        )}
        {list.nextCursor && (
          <button class="btn more" type="button" onClick={() => loader.more()} disabled={list.loading}>{t("loadMore")}</button>
        )}
      </div>
    </>
  );
}

interface OpenWindow {
  kind: "note" | "topic" | "tag" | "compose";
  key: string;
  title: string;
}

// The program's open note, topic, tag and compose windows, the most recently
// used first; a click brings one forward.
function OpenWindows() {
  const [rows, setRows] = useState<OpenWindow[]>([]);
  const load = useCallback(() => {
    attempt<OpenWindow[]>("open_windows", {}, []).then((v) => setRows(Array.isArray(v) ? v : []));
  }, []);
  useEffect(load, [load]);
  useEvent("open-windows", load);
  useEvent("popover-shown", load);
  if (rows.length === 0) return null;
  const bring = (row: OpenWindow) => {
    if (row.kind === "note") attempt("open_note_window", { id: row.key }, null);
    else if (row.kind === "topic") attempt("open_topic_window", { title: row.key }, null);
    else if (row.kind === "tag") attempt("open_tag_window", { tag: row.key }, null);
    else attempt("open_compose_window", {}, null);
  };
  const label = (row: OpenWindow) =>
    row.kind === "compose" ? row.title || t("newNote")
    : row.kind === "tag" ? `#${row.key}`
    : row.title || (row.kind === "note" ? t("untitled") : row.key);
  return (
    <section class="open-windows" aria-label={t("openWindows")}>
      <div class="small muted">{t("openWindows")}</div>
      <div class="chips">
        {rows.map((row) => (
          <button type="button" class="chip" key={`${row.kind}:${row.key}`} data-kind={row.kind} onClick={() => bring(row)}>
            {label(row)}
          </button>
        ))}
      </div>
    </section>
  );
}

function WorkspaceSwitch({ workspace }: { workspace: string }) {
  const [seen, setSeen] = useState(() => remember(readSeen(storage(SEEN_KEY)), workspace));
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const next = remember(readSeen(storage(SEEN_KEY)), workspace);
    setSeen(next);
    try {
      window.localStorage.setItem(SEEN_KEY, JSON.stringify(next));
    } catch {
      /* not kept */
    }
  }, [workspace]);

  const choose = (id: string) => {
    setError(null);
    if (id && !isWorkspaceId(id)) {
      setError(t("errorWorkspace"));
      return;
    }
    invoke("set_workspace", { workspace: id })
      .then(refreshSession)
      .catch((e) => setError(errorText(e)));
  };

  if (adding) {
    return (
      <form class="grow row-flex" onSubmit={(e) => {
        e.preventDefault();
        const id = ((e.currentTarget as HTMLFormElement).elements.namedItem("ws") as HTMLInputElement).value.trim();
        setAdding(false);
        if (id) choose(id);
      }}>
        <input class="field" name="ws" placeholder={t("workspace")} autoFocus onBlur={() => setAdding(false)} />
      </form>
    );
  }
  return (
    <div class="grow row-flex">
      <select class="workspace" aria-label={t("workspace")} value={workspace}
        onChange={(e) => {
          const v = (e.target as HTMLSelectElement).value;
          if (v === "\u0000add") setAdding(true);
          else choose(v);
        }}>
        <option value="">{t("personal")}</option>
        {seen.map((w) => <option key={w} value={w}>{w}</option>)}
        <option value={"\u0000add"}>{t("workspace")}…</option>
      </select>
      {error && <span class="small" style={{ color: "var(--danger)" }}>{error}</span>}
    </div>
  );
}

function Main() {
  const session = useSession();
  const workspace = session?.workspace ?? "";
  const recorder = useRecorder();
  const online = useOnline();
  const [status, setStatus] = useLibraryStatus(workspace);

  const repair = (cmd: "library_retry" | "library_discard") => {
    if (cmd === "library_discard" && !window.confirm(t("discardAsk"))) return;
    invoke(cmd, { workspace }).then((v) => setStatus(readStatus(v)), (e) => console.warn(cmd, e));
  };

  return (
    <div class="popover">
      <header class="top row-flex">
        <WorkspaceSwitch workspace={workspace} />
        <button type="button" class="icon-btn" title={t("newNote")} aria-label={t("newNote")}
          onClick={() => attempt("open_compose_window", { workspace }, null)}><Icon name="plus" /></button>
        <button type="button" class="icon-btn" title={t("settings")} aria-label={t("settings")}
          onClick={() => attempt("open_settings_window", {}, null)}><Icon name="gear" /></button>
        <button type="button" class="icon-btn" title={t("signOut")} aria-label={t("signOut")}
          onClick={signOut}><Icon name="out" /></button>
      </header>
      <RecordBar snapshot={recorder} workspace={workspace} ownLabel={ownLabel} />
      <OpenWindows />
      <Notes key={workspace} workspace={workspace} />
      <footer class="bottom">
        <LibraryStatusLine status={status} online={online}
          onRetry={() => repair("library_retry")} onDiscard={() => repair("library_discard")} />
      </footer>
    </div>
  );
}

function Popover() {
  useLanguage();
  const session = useSession();
  useEffect(() => {
    const hide = (e: KeyboardEvent) => e.key === "Escape" && attempt("popover_hide", {}, null);
    window.addEventListener("keydown", hide);
    return () => window.removeEventListener("keydown", hide);
  }, []);
  useEffect(() => {
    if (!session?.token) reveal();
    return listen("popover-shown", () => { if (!currentSession()?.token) reveal(); });
  }, [session?.token]);
  if (!session?.token) return <SignIn onSignedIn={refreshSession} expired={sessionEnded()} />;
  return <Main />;
}

mount(Popover);
