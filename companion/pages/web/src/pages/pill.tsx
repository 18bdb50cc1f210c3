// The recording capsule: time, levels, pause and stop; dragged by its body.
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

function Pill() {
  useLanguage();
  const snapshot = useRecorder();
  const paused = isPaused(snapshot);
  const recording = isRecording(snapshot);
  const now = useNow(recording && !paused);
  const levels = useLevels(ownLabel);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const width = body.current?.getBoundingClientRect().width;
    if (width) attempt("fit_pill", { width: Math.ceil(width) }, null);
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

  return (
    <div class="pill" ref={body} onPointerDown={onPointerDown} role="toolbar" aria-label={t("recording")}>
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
    </div>
  );
}

mount(Pill);
