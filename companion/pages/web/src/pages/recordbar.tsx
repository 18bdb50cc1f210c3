// Record, pause and stop, with the time, both levels and the live
// transcript; shown by the popover.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen, toCommandError } from "../lib/bridge";
import { t } from "../lib/i18n";
import { isPaused, isRecording, startOptions, type RecorderSnapshot } from "../lib/recording";
import { errorText, isCancelled } from "../lib/errors";
import { Icon } from "../ui/icons";
import { Banner, Meter, RecordingClock, TranscriptView } from "../ui/parts";
import { useLevels, useNow, useTranscript } from "../ui/hooks";

export function RecordBar({ snapshot, workspace, ownLabel }: {
  snapshot: RecorderSnapshot;
  workspace: string;
  ownLabel: () => string | null;
}) {
  const recording = isRecording(snapshot);
  const paused = isPaused(snapshot);
  const now = useNow(recording && !paused);
  const levels = useLevels(ownLabel);
  const transcript = useTranscript(ownLabel, snapshot.status?.clientId ?? null);
  // The last failure, with whether it was a start (said with its own heading).
  const [error, setError] = useState<{ text: string; start: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  // A start from the tray that failed: the program shows the popover with it.
  useEffect(() => listen("recording-failed", (reason) => setError({ text: errorText(toCommandError(reason)), start: true })), []);
  // A failure belongs to the phase it happened in: a recording that starts or
  // ends takes it away.
  useEffect(() => setError(null), [recording]);

  const act = async (cmd: string, args: Record<string, unknown> = {}) => {
    setBusy(true);
    setError(null);
    try {
      await invoke(cmd, args);
    } catch (e) {
      if (!isCancelled(e)) setError({ text: errorText(e), start: cmd === "start_recording" });
    } finally {
      setBusy(false);
    }
  };

  if (!recording) {
    return (
      <div class="recordbar idle">
        <button class="btn rec" type="button" disabled={busy}
          onClick={() => act("start_recording", { options: startOptions(workspace, -new Date().getTimezoneOffset()) })}>
          <Icon name="mic" /> {t("recordMeeting")}
        </button>
        {error && (
          <Banner tone="danger" icon="warn">
            {error.start && <div>{t("recordFailed")}</div>}
            <div class={error.start ? "small" : undefined}>{error.text}</div>
          </Banner>
        )}
      </div>
    );
  }

  const phase = snapshot.phase;
  return (
    <div class="recordbar card" data-phase={phase}>
      <div class="row-flex">
        <RecordingClock snapshot={snapshot} now={now} />
        <span class="muted small">
          {phase === "starting" ? t("starting") : phase === "stopping" ? t("stopping") : paused ? t("paused") : t("recording")}
        </span>
        <span class="grow" />
        <span class="row-flex small muted" title={t("you")}>{t("you")} <Meter level={paused ? 0 : levels.me} /></span>
        <span class="row-flex small muted" title={t("them")}>{t("them")} <Meter level={paused ? 0 : levels.them} them /></span>
      </div>
      {snapshot.status?.callEnded && (
        <Banner actions={<button class="btn" type="button" onClick={() => act("dismiss_call_ended")}>{t("keepRecording")}</button>}>
          {t("callEnded")}
        </Banner>
      )}
      <TranscriptView transcript={transcript} limit={4} />
      <div class="row-flex">
        {phase === "starting" ? (
          <button class="btn" type="button" onClick={() => act("cancel_recording_start")}>{t("cancel")}</button>
        ) : (
          <>
            <button class="btn" type="button" disabled={busy || phase === "stopping"}
              onClick={() => act("pause_recording", { paused: !paused })}>
              <Icon name={paused ? "play" : "pause"} /> {paused ? t("resume") : t("pause")}
            </button>
            <button class="btn danger" type="button" disabled={busy || phase === "stopping"} onClick={() => act("stop_recording")}>
              <Icon name="stop" /> {t("stopRecording")}
            </button>
          </>
        )}
        <span class="grow" />
        {snapshot.status?.noteId && (
          <button class="icon-btn" type="button" title={t("liveTranscript")} aria-label={t("liveTranscript")}
            onClick={() => act("open_recording_note")}><Icon name="link" /></button>
        )}
      </div>
      {error && <Banner tone="danger" icon="warn">{error.text}</Banner>}
    </div>
  );
}
