// Settings: transcription, system audio, call prompts, calendars, hotkeys
// and shortcut bindings with capture, start at login, interface language and
// the account.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { attempt, invoke, listen } from "../lib/bridge";
import { t, wordsFor } from "../lib/i18n";
import { hotkeyLabel, hotkeyOf } from "../lib/hotkey";
import { hotkeyProblem } from "../lib/settingsErrors";
import { signOut } from "../lib/app";
import { errorText } from "../lib/errors";
import { mount } from "../ui/mount";
import { Icon } from "../ui/icons";
import { Banner } from "../ui/parts";
import { useLanguage, useSession } from "../ui/hooks";
import "./settings.css";

interface Settings {
  callPrompt: boolean;
  recognitionMode: string;
  localLanguage: string | null;
  cloudLanguage: string;
  systemAudio: boolean;
  uiLanguage: string;
  hotkey: string;
  composeHotkey: string | null;
  calendars: boolean;
  hiddenCalendars: string[];
}

interface Binding {
  id: string;
  target: { kind: string; value: string };
  title: string;
  hotkey: string;
  registered?: boolean;
}

interface Language {
  id: string;
  label: string;
  ready?: boolean;
}

interface Calendar {
  id: string;
  name: string;
  color?: string;
  hidden?: boolean;
}

const UI_LANGUAGES = ["en", "ru", "es", "de", "zh", "ja"];
const LANGUAGE_NAMES: Record<string, string> = {
  en: "English", ru: "Русский", es: "Español", de: "Deutsch", zh: "中文", ja: "日本語",
};

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="settings-section">
      <h2>{title}</h2>
      <div class="settings-body">{children}</div>
    </section>
  );
}

/// Records a hotkey: keys pressed in this window, or a hotkey the program
/// already holds (it reports those with "shortcut-captured").
function HotkeyField({ value, onChange, allowClear = true }: {
  value: string | null;
  onChange: (hotkey: string) => Promise<void>;
  allowClear?: boolean;
}) {
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const captureId = useRef(`capture-${Math.random().toString(36).slice(2)}`);

  const finish = async (hotkey: string | null) => {
    setRecording(false);
    attempt("shortcut_capture", { active: false, captureId: captureId.current }, null);
    if (hotkey === null) return;
    try {
      await onChange(hotkey);
      setError(null);
    } catch (e) {
      setError(hotkeyProblem(e));
    }
  };

  useEffect(() => {
    if (!recording) return;
    attempt("shortcut_capture", { active: true, captureId: captureId.current }, null);
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      if (e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.metaKey) return void finish(null);
      const hotkey = hotkeyOf(e);
      if (hotkey) finish(hotkey);
    };
    window.addEventListener("keydown", onKey, true);
    const stop = listen<string>("shortcut-captured", (hotkey) => typeof hotkey === "string" && finish(hotkey));
    return () => {
      window.removeEventListener("keydown", onKey, true);
      stop();
    };
  }, [recording]);

  return (
    <span class="hotkey-field">
      <button type="button" class={`keycap${recording ? " recording" : ""}`} onClick={() => (recording ? finish(null) : setRecording(true))}>
        {recording ? t("press") : hotkeyLabel(value) || "—"}
      </button>
      {allowClear && value && !recording && (
        <button type="button" class="icon-btn" title={t("clear")} onClick={() => finish("")}><Icon name="close" size={14} /></button>
      )}
      {error && <span class="field-error">{error}</span>}
    </span>
  );
}

function Bindings() {
  const [list, setList] = useState<Binding[]>([]);
  const [kind, setKind] = useState("tag");
  const [value, setValue] = useState("");
  const [title, setTitle] = useState("");
  const [error, setError] = useState<string | null>(null);

  const load = () => attempt<Binding[]>("get_shortcuts", {}, []).then((l) => setList(Array.isArray(l) ? l : []));
  useEffect(() => {
    load();
    return listen("shortcuts-changed", load);
  }, []);

  const add = async (hotkey: string) => {
    if (!value.trim()) throw new Error(t("shortcutKind"));
    const saved = await invoke<Binding[]>("save_shortcut", {
      target: { kind, value: value.trim() }, title: title.trim() || value.trim(), hotkey,
    });
    setList(saved);
    setValue("");
    setTitle("");
  };

  return (
    <div class="bindings">
      {list.map((b) => (
        <div class="binding row-flex" key={b.id}>
          <span class="grow ellipsis">
            <strong>{b.title}</strong>{" "}
            <span class="muted small">{b.target.kind === "tag" ? `#${b.target.value}` : b.target.value}</span>
          </span>
          <HotkeyField value={b.hotkey} allowClear={false} onChange={async (hotkey) => {
            if (!hotkey) return;
            setList(await invoke<Binding[]>("save_shortcut", { target: b.target, title: b.title, hotkey }));
          }} />
          {b.registered === false && <span class="small warn-text">{t("notRegistered")}</span>}
          <button type="button" class="icon-btn" title={t("remove")}
            onClick={() => invoke<Binding[]>("delete_shortcut", { id: b.id }).then(setList, (e) => setError(hotkeyProblem(e)))}>
            <Icon name="trash" size={14} />
          </button>
        </div>
      ))}
      <div class="binding-new row-flex">
        <select class="field narrow" value={kind} aria-label={t("shortcutKind")}
          onChange={(e) => setKind((e.target as HTMLSelectElement).value)}>
          <option value="tag">{t("kindTag")}</option>
          <option value="topic">{t("kindTopic")}</option>
          <option value="note">{t("kindNote")}</option>
        </select>
        <input class="field" placeholder={kind === "tag" ? t("kindTag") : kind === "topic" ? t("kindTopic") : "id"}
          value={value} onInput={(e) => setValue((e.target as HTMLInputElement).value)} />
        <input class="field" placeholder={t("shortcutTitle")} value={title}
          onInput={(e) => setTitle((e.target as HTMLInputElement).value)} />
        <HotkeyField value={null} allowClear={false} onChange={add} />
      </div>
      {error && <div class="field-error">{error}</div>}
    </div>
  );
}

function Calendars({ settings, update }: { settings: Settings; update: (patch: Partial<Settings>) => void }) {
  const [calendars, setCalendars] = useState<Calendar[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = (request: boolean) =>
    invoke<{ permission?: string; calendars?: Calendar[] }>("calendar_snapshot", { request })
      .then((s) => setCalendars(Array.isArray(s.calendars) ? s.calendars : []), (e) => setError(errorText(e)));
  useEffect(() => {
    if (settings.calendars) load(false);
  }, [settings.calendars]);
  return (
    <>
      <label class="check">
        <input type="checkbox" checked={settings.calendars}
          onChange={(e) => {
            const on = (e.target as HTMLInputElement).checked;
            if (on) update({ calendars: true });
            else attempt("disconnect_calendars", {}, null).then(() => setCalendars(null));
          }} />
        <span>{t("useCalendars")}</span>
      </label>
      {settings.calendars && calendars !== null && (
        calendars.length === 0 ? <div class="muted small">{t("noCalendars")}</div> : (
          <div class="calendars">
            {calendars.map((c) => (
              <label class="check" key={c.id}>
                <input type="checkbox" checked={!c.hidden}
                  onChange={(e) => invoke("set_calendar_hidden", { id: c.id, hidden: !(e.target as HTMLInputElement).checked })
                    .then(() => load(false), (err) => setError(errorText(err)))} />
                <span class="swatch" style={{ background: /^#[0-9a-fA-F]{6}$/.test(c.color ?? "") ? c.color : "var(--line)" }} />
                <span>{c.name}</span>
              </label>
            ))}
          </div>
        )
      )}
      {error && <div class="field-error">{error}</div>}
    </>
  );
}

function SettingsPage() {
  useLanguage();
  const session = useSession();
  const [settings, setSettings] = useState<Settings | null>(null);
  const [atLogin, setAtLogin] = useState<boolean | null>(null);
  const [languages, setLanguages] = useState<Language[]>([]);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    attempt<Settings | null>("get_settings", {}, null).then(setSettings);
    attempt<boolean | null>("get_launch_at_login", {}, null).then(setAtLogin);
    attempt<{ languages?: Language[] } | null>("meeting_languages", {}, null).then((a) =>
      setLanguages(Array.isArray(a?.languages) ? a!.languages : []));
    const stops = [
      listen<Settings>("settings-changed", (s) => s && typeof s === "object" && setSettings(s)),
      listen<{ languages?: Language[] }>("meeting-languages-changed", (a) =>
        setLanguages(Array.isArray(a?.languages) ? a.languages : [])),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  // The window takes the page's height; the first fit also shows it.
  const fitted = useRef(false);
  useEffect(() => {
    const height = root.current?.scrollHeight;
    if (!height || !settings) return;
    attempt("settings_fit", { height, animate: fitted.current }, null);
    fitted.current = true;
  });

  const update = (patch: Partial<Settings>) => {
    setError(null);
    invoke<Settings>("update_settings", { patch }).then(setSettings, (e) => setError(errorText(e)));
  };
  const setHotkey = async (target: string | null, hotkey: string) => {
    const args: Record<string, unknown> = { hotkey };
    if (target) args.target = target;
    setSettings(await invoke<Settings>("set_hotkey", args));
  };

  if (!settings) return <div class="settings" ref={root} />;
  return (
    <div class="settings" ref={root}>
      {error && <Banner tone="danger" icon="warn">{error}</Banner>}
      <Section title={t("general")}>
        <div class="setting">
          <span>{t("interfaceLanguage")}</span>
          <select class="field narrow" value={UI_LANGUAGES.includes(settings.uiLanguage.split("-")[0]) ? settings.uiLanguage.split("-")[0] : "en"}
            aria-label={t("interfaceLanguage")} onChange={(e) => update({ uiLanguage: (e.target as HTMLSelectElement).value })}>
            {UI_LANGUAGES.map((l) => <option key={l} value={l}>{LANGUAGE_NAMES[l]}</option>)}
          </select>
        </div>
        {atLogin !== null && (
          <label class="check">
            <input type="checkbox" checked={atLogin} onChange={(e) => {
              const enabled = (e.target as HTMLInputElement).checked;
              invoke("set_launch_at_login", { enabled }).then(() => setAtLogin(enabled), (err) => setError(errorText(err)));
            }} />
            <span>{t("launchAtLogin")}</span>
          </label>
        )}
      </Section>
      <Section title={t("recordingSection")}>
        <div class="setting">
          <span>{t("recognition")}</span>
          <select class="field narrow" value={settings.recognitionMode} aria-label={t("recognition")}
            onChange={(e) => update({ recognitionMode: (e.target as HTMLSelectElement).value })}>
            <option value="auto">{t("recognitionAuto")}</option>
            <option value="local">{t("recognitionLocal")}</option>
            <option value="cloud">{t("recognitionCloud")}</option>
          </select>
        </div>
        {settings.recognitionMode !== "cloud" && (
          <div class="setting">
            <span>{t("localLanguage")}</span>
            <select class="field narrow" value={settings.localLanguage ?? ""} aria-label={t("localLanguage")}
              onChange={(e) => update({ localLanguage: (e.target as HTMLSelectElement).value || null })}>
              <option value="">{t("languageAuto")}</option>
              {languages.map((l) => <option key={l.id} value={l.id}>{l.label}</option>)}
            </select>
          </div>
        )}
        {settings.recognitionMode !== "local" && (
          <div class="setting">
            <span>{t("cloudLanguage")}</span>
            <select class="field narrow" value={settings.cloudLanguage} aria-label={t("cloudLanguage")}
              onChange={(e) => update({ cloudLanguage: (e.target as HTMLSelectElement).value })}>
              <option value="auto">{t("languageAuto")}</option>
              {UI_LANGUAGES.map((l) => <option key={l} value={l}>{LANGUAGE_NAMES[l]}</option>)}
            </select>
          </div>
        )}
        <label class="check">
          <input type="checkbox" checked={settings.systemAudio}
            onChange={(e) => update({ systemAudio: (e.target as HTMLInputElement).checked })} />
          <span>{t("systemAudio")}</span>
        </label>
        <label class="check">
          <input type="checkbox" checked={settings.callPrompt}
            onChange={(e) => update({ callPrompt: (e.target as HTMLInputElement).checked })} />
          <span>{t("callPrompt")}</span>
        </label>
      </Section>
      <Section title={t("calendars")}>
        <Calendars settings={settings} update={update} />
      </Section>
      <Section title={t("shortcuts")}>
        <div class="setting">
          <span>{t("mainHotkey")}</span>
          <HotkeyField value={settings.hotkey} onChange={(h) => setHotkey(null, h)} />
        </div>
        <div class="setting">
          <span>{wordsFor(settings.uiLanguage, "composeHotkey")}</span>
          <HotkeyField value={settings.composeHotkey} onChange={(h) => setHotkey("compose", h)} />
        </div>
        <h3>{t("noteShortcuts")}</h3>
        <Bindings />
      </Section>
      <Section title={t("account")}>
        <div class="setting">
          <span>{session?.user?.email ? t("signedInAs", { email: session.user.email }) : t("notSignedIn")}</span>
          {session?.token && (
            <button class="btn" type="button" onClick={signOut}><Icon name="out" /> {t("signOut")}</button>
          )}
        </div>
      </Section>
    </div>
  );
}

mount(SettingsPage);
