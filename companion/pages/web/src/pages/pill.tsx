// The recording capsule: time, levels, pause and stop, the meeting's note
// and hiding; dragged by its body. Once the recording ends it says so for
// the few seconds it stays.
import { useEffect, useRef } from "preact/hooks";
import { attempt } from "../lib/bridge";
import { t } from "../lib/i18n";
import { isPaused, isRecording } from "../lib/recording";
import { mount } from "../ui/mount";
import { Icon } from "../ui/icons";
import { Meter, RecordingClock } from "../ui/parts";
import { useLanguage, useLevels, useNow, useRecorder } from "../ui/hooks";
import "./pill.css";

const ownLabel = () => "pill";
// The window's strip is inset this far on each side of the page's content.
const STRIP_INSET = 14;

function Pill() {
  useLanguage();
  const snapshot = useRecorder();
  const paused = isPaused(snapshot);
  const recording = isRecording(snapshot);
  const now = useNow(recording && !paused);
  const levels = useLevels(ownLabel);
  const body = useRef<HTMLDivElement>(null);
  // The capsule opens with a recording: before the first status arrives the
  // page shows the recording's face, never the finished one.
  const seenRecording = useRef(false);
  if (recording) seenRecording.current = true;

  useEffect(() => {
    const width = body.current?.getBoundingClientRect().width;
    if (width) attempt("fit_pill", { width: Math.ceil(width) + 2 * STRIP_INSET }, null);
  }, [recording, paused, snapshot.phase]);

  // Dragging: the program moves the window by the pointer's travel.
  const onPointerDown = (e: PointerEvent) => {
    if ((e.target as HTMLElement).closest("button")) return;
    const start = { x: e.screenX, y: e.screenY };
    attempt("pill_drag_start", {}, null);
    const move = (m: PointerEvent) => attempt("pill_drag_to", { dx: m.screenX - start.x, dy: m.screenY - start.y }, null);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const openNote = (
    <button type="button" class="icon-btn" title={t("openRecordingNote")} aria-label={t("openRecordingNote")}
      onClick={() => attempt("open_recording_note", {}, null)}>
      <Icon name="link" />
    </button>
  );
  const hide = (
    <button type="button" class="icon-btn" title={t("hideCapsule")} aria-label={t("hideCapsule")}
      onClick={() => attempt("dismiss_pill", {}, null)}>
      <Icon name="close" />
    </button>
  );

  if (!recording && seenRecording.current) {
    return (
      <div class="pill finished" ref={body} onPointerDown={onPointerDown} role="toolbar" aria-label={t("recording")}>
        <span class="row-flex done"><Icon name="check" /> {t("saved")}</span>
        {openNote}
        {hide}
      </div>
    );
  }
  return (
    <div class="pill" ref={body} onPointerDown={onPointerDown} role="toolbar" aria-label={t("recording")}
      data-phase={snapshot.phase} data-paused={paused ? "1" : undefined}>
      <RecordingClock snapshot={snapshot} now={now} />
      <Meter level={paused ? 0 : Math.max(levels.me, levels.them)} bars={6} />
      <button type="button" class="icon-btn" title={paused ? t("resume") : t("pause")} aria-label={paused ? t("resume") : t("pause")}
        disabled={!recording || snapshot.phase !== "recording"}
        onClick={() => attempt("pause_recording", { paused: !paused }, null)}>
        <Icon name={paused ? "play" : "pause"} />
      </button>
      <button type="button" class="icon-btn stop" title={t("stopRecording")} aria-label={t("stopRecording")}
        disabled={!recording || snapshot.phase === "stopping"}
        onClick={() => attempt("stop_recording", {}, null)}>
        <Icon name="stop" />
      </button>
      {openNote}
      {hide}
    </div>
  );
}

mount(Pill);
