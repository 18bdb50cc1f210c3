// Pieces that several pages show. Every server text is rendered as text.
import type { ComponentChildren } from "preact";
import { t } from "../lib/i18n";
import { duration, noteSnippet, noteTitle, shortDate, type NoteRecord } from "../lib/format";
import { elapsedMs, isPaused, visibleLines, type RecorderSnapshot, type Transcript } from "../lib/recording";
import { statusKind, type SyncStatus } from "../lib/status";
import { language } from "../lib/i18n";
import { Icon } from "./icons";

export function Meter({ level, them = false, bars = 8 }: { level: number; them?: boolean; bars?: number }) {
  const lit = Math.round(level * bars);
  return (
    <div class={`meter${them ? " them" : ""}`} role="meter" aria-valuemin={0} aria-valuemax={1} aria-valuenow={level}>
      {Array.from({ length: bars }, (_, i) => (
        <span key={i} class={i < lit ? "lit" : ""} style={{ height: `${4 + (i * 12) / (bars - 1)}px` }} />
      ))}
    </div>
  );
}

export function RecordingClock({ snapshot, now }: { snapshot: RecorderSnapshot; now: number }) {
  const paused = isPaused(snapshot);
  return (
    <span class="row-flex">
      <span class={`recdot${paused ? " paused" : ""}`} />
      <span class="time">{duration(elapsedMs(snapshot.status, now))}</span>
    </span>
  );
}

export function TranscriptView({ transcript, limit = 0 }: { transcript: Transcript; limit?: number }) {
  let lines = visibleLines(transcript);
  if (limit > 0) lines = lines.slice(-limit);
  if (lines.length === 0) return <div class="muted small">{t("listening")}</div>;
  return (
    <div class="transcript" aria-live="polite">
      {lines.map((l) => (
        <div class="line" key={l.key}>
          <span class="who">{l.speaker === "them" ? t("them") : t("you")}</span>
          <span class={l.partial ? "partial" : ""}>{l.text}</span>
        </div>
      ))}
    </div>
  );
}

export function NoteRow({ note, onOpen, now }: { note: NoteRecord; onOpen: (n: NoteRecord) => void; now: Date }) {
  const title = noteTitle(note);
  const snippet = noteSnippet(note);
  return (
    <button type="button" class="row" onClick={() => onOpen(note)} data-note-id={note.id}>
      <div class="head">
        <span class={`title${title ? "" : " muted"}`}>{title ?? t("untitled")}</span>
        <span class="date">{shortDate(note.activityAt ?? note.updatedAt, now, language())}</span>
      </div>
      {snippet && <div class="snippet">{snippet}</div>}
      {note.tags && note.tags.length > 0 && (
        <div class="tags">
          {note.tags.slice(0, 4).map((tag) => (
            <span class="tag" key={tag}>#{tag}</span>
          ))}
        </div>
      )}
    </button>
  );
}

export function Banner({ tone, icon, children, actions }: {
  tone?: "warn" | "danger";
  icon?: Parameters<typeof Icon>[0]["name"];
  children: ComponentChildren;
  actions?: ComponentChildren;
}) {
  return (
    <div class={`banner${tone ? " " + tone : ""}`} role={tone ? "alert" : "status"}>
      {icon && <Icon name={icon} />}
      <span class="grow">{children}</span>
      {actions && <span class="actions">{actions}</span>}
    </div>
  );
}

/// The library status line with retry and discard for refused changes.
export function LibraryStatusLine({ status, online, onRetry, onDiscard }: {
  status: SyncStatus | null;
  online: boolean;
  onRetry: () => void;
  onDiscard: () => void;
}) {
  if (!status) return null;
  const kind = statusKind(status, online);
  if (kind === "rejected") {
    const count = Math.max(status.blocked, status.failures.length);
    return (
      <Banner tone="danger" icon="warn" actions={<>
        <button class="btn" type="button" onClick={onRetry}>{t("retry")}</button>
        <button class="btn danger" type="button" onClick={onDiscard}>{t("discard")}</button>
      </>}>
        <div>{t("rejected", { count })}</div>
        {status.failures.slice(0, 3).map((f) => (
          <div class="small ellipsis" key={f.noteId}>{(f.title || t("untitled")) + ": " + f.message}</div>
        ))}
      </Banner>
    );
  }
  if (kind === "offline") return <Banner tone="warn" icon="offline">{t("offline")}</Banner>;
  if (kind === "conflict") return <Banner icon="sync">{t("syncConflict")}</Banner>;
  if (kind === "server") return <Banner tone="warn" icon="warn">{t("syncServer")}</Banner>;
  if (kind === "busy") return <Banner tone="warn" icon="sync">{t("syncBusy")}</Banner>;
  if (kind === "signedOut") return <Banner tone="warn" icon="warn">{t("errorSignedOut")}</Banner>;
  if (kind === "downloading") return <Banner icon="sync">{t("downloading")}</Banner>;
  if (kind === "syncing") return <Banner icon="sync">{t("syncing", { count: status.pending })}</Banner>;
  return (
    <div class="muted small row-flex" role="status">
      <Icon name="check" size={14} /> {t("synced")}
    </div>
  );
}

export function Spinner() {
  return <span class="spinner" aria-label={t("loading")} />;
}
