#include "app/words.h"

#include "app/state.h"

namespace quillet::words {
namespace {

// clang-format off
constexpr Words k_en{
    "Call in {app}",  // call_in
    "Record the meeting in Quillet?",  // record_prompt
    "Record",  // record
    "Has the call ended?",  // call_ended
    "Recording “{name}” continues.",  // recording_continues
    "End recording",  // end_recording
    "Keep going",  // keep_going
    "Has the meeting ended?",  // meeting_ended
    "Recording stopped",  // recording_stopped
    "Nobody spoke for 15 minutes. “{name}” is recorded up to the last words.",  // nobody_spoke
    "Call in {app}. Record into this meeting?",  // call_record_into
    "{name} is starting",  // meeting_starting
    "Join and record",  // join_and_record
    "Meeting summary is ready",  // summary_ready
    "The meeting summary failed. Open it to try again",  // summary_failed
    "New Note",  // new_note
    "Record Meeting",  // record_meeting
    "Stop Recording",  // stop_recording
    "Open in Browser",  // open_in_browser
    "Settings…",  // settings
    "Quit Quillet",  // quit
    "About Quillet",  // about
    "Services",  // services
    "Hide Quillet",  // hide
    "Hide Others",  // hide_others
    "Show All",  // show_all
    "File",  // file
    "Edit",  // edit
    "Window",  // window
    "Reopen Closed Window",  // reopen_closed_window
    "Close Window",  // close_window
    "Undo",  // undo
    "Redo",  // redo
    "Cut",  // cut
    "Copy",  // copy
    "Paste",  // paste
    "Select All",  // select_all
    "Minimize",  // minimize
    "Zoom",  // zoom
    "Keep on Top",  // keep_on_top
    "Fit to Content",  // fit_to_content
    "Bring All to Front",  // bring_all_to_front
    "Your sign-in could not be kept in the desktop's keyring: Quillet will ask you to sign in again at its next start.",  // sign_in_not_kept
    "No web browser could be opened to show the page.",  // no_browser
};

constexpr Words k_ru{
    "Звонок в {app}",  // call_in
    "Записать встречу в Quillet?",  // record_prompt
    "Записать",  // record
    "Звонок закончился?",  // call_ended
    "Запись «{name}» продолжается.",  // recording_continues
    "Закончить запись",  // end_recording
    "Продолжить",  // keep_going
    "Встреча закончилась?",  // meeting_ended
    "Запись остановлена",  // recording_stopped
    "Никто не говорил 15 минут. «{name}» записана до последних слов.",  // nobody_spoke
    "Звонок в {app}. Записать в эту встречу?",  // call_record_into
    "{name} начинается",  // meeting_starting
    "Подключиться и записать",  // join_and_record
    "Итоги встречи готовы",  // summary_ready
    "Итоги встречи не получились — откройте, чтобы повторить",  // summary_failed
    "Новая заметка",  // new_note
    "Записать встречу",  // record_meeting
    "Остановить запись",  // stop_recording
    "Открыть в браузере",  // open_in_browser
    "Настройки…",  // settings
    "Закрыть Quillet",  // quit
    "О Quillet",  // about
    "Службы",  // services
    "Скрыть Quillet",  // hide
    "Скрыть остальные",  // hide_others
    "Показать все",  // show_all
    "Файл",  // file
    "Правка",  // edit
    "Окно",  // window
    "Снова открыть закрытое окно",  // reopen_closed_window
    "Закрыть окно",  // close_window
    "Отменить",  // undo
    "Повторить",  // redo
    "Вырезать",  // cut
    "Скопировать",  // copy
    "Вставить",  // paste
    "Выбрать все",  // select_all
    "Свернуть",  // minimize
    "Изменить масштаб",  // zoom
    "Поверх всех окон",  // keep_on_top
    "Подогнать под содержимое",  // fit_to_content
    "Все окна — на передний план",  // bring_all_to_front
    "Не удалось сохранить вход в связке ключей: при следующем запуске Quillet снова попросит войти.",  // sign_in_not_kept
    "Не удалось открыть браузер, чтобы показать страницу.",  // no_browser
};

constexpr Words k_es{
    "Llamada en {app}",  // call_in
    "¿Grabar la reunión en Quillet?",  // record_prompt
    "Grabar",  // record
    "¿Terminó la llamada?",  // call_ended
    "La grabación de «{name}» continúa.",  // recording_continues
    "Terminar grabación",  // end_recording
    "Continuar",  // keep_going
    "¿Terminó la reunión?",  // meeting_ended
    "Grabación detenida",  // recording_stopped
    "Nadie habló en 15 minutos. «{name}» se guardó hasta las últimas palabras.",  // nobody_spoke
    "Llamada en {app}. ¿Grabar en esta reunión?",  // call_record_into
    "{name} está empezando",  // meeting_starting
    "Unirse y grabar",  // join_and_record
    "El resumen de la reunión está listo",  // summary_ready
    "No se pudo escribir el resumen: ábrela para reintentar",  // summary_failed
    "Nueva nota",  // new_note
    "Grabar reunión",  // record_meeting
    "Detener grabación",  // stop_recording
    "Abrir en el navegador",  // open_in_browser
    "Ajustes…",  // settings
    "Salir de Quillet",  // quit
    "Acerca de Quillet",  // about
    "Servicios",  // services
    "Ocultar Quillet",  // hide
    "Ocultar otros",  // hide_others
    "Mostrar todo",  // show_all
    "Archivo",  // file
    "Edición",  // edit
    "Ventana",  // window
    "Reabrir ventana cerrada",  // reopen_closed_window
    "Cerrar ventana",  // close_window
    "Deshacer",  // undo
    "Rehacer",  // redo
    "Cortar",  // cut
    "Copiar",  // copy
    "Pegar",  // paste
    "Seleccionar todo",  // select_all
    "Minimizar",  // minimize
    "Zoom",  // zoom
    "Mantener encima",  // keep_on_top
    "Ajustar al contenido",  // fit_to_content
    "Traer todo al frente",  // bring_all_to_front
    "No se pudo guardar el inicio de sesión en el llavero: Quillet te pedirá iniciar sesión de nuevo la próxima vez.",  // sign_in_not_kept
    "No se pudo abrir ningún navegador para mostrar la página.",  // no_browser
};

constexpr Words k_de{
    "Anruf in {app}",  // call_in
    "Meeting in Quillet aufnehmen?",  // record_prompt
    "Aufnehmen",  // record
    "Ist der Anruf vorbei?",  // call_ended
    "Die Aufnahme von „{name}“ läuft weiter.",  // recording_continues
    "Aufnahme beenden",  // end_recording
    "Weiter aufnehmen",  // keep_going
    "Ist das Meeting vorbei?",  // meeting_ended
    "Aufnahme gestoppt",  // recording_stopped
    "15 Minuten hat niemand gesprochen. „{name}“ ist bis zu den letzten Worten aufgenommen.",  // nobody_spoke
    "Anruf in {app}. In dieses Meeting aufnehmen?",  // call_record_into
    "{name} beginnt",  // meeting_starting
    "Beitreten und aufnehmen",  // join_and_record
    "Die Zusammenfassung ist fertig",  // summary_ready
    "Zusammenfassung fehlgeschlagen. Öffne das Meeting, um es erneut zu versuchen",  // summary_failed
    "Neue Notiz",  // new_note
    "Meeting aufnehmen",  // record_meeting
    "Aufnahme stoppen",  // stop_recording
    "Im Browser öffnen",  // open_in_browser
    "Einstellungen …",  // settings
    "Quillet beenden",  // quit
    "Über Quillet",  // about
    "Dienste",  // services
    "Quillet ausblenden",  // hide
    "Andere ausblenden",  // hide_others
    "Alle einblenden",  // show_all
    "Ablage",  // file
    "Bearbeiten",  // edit
    "Fenster",  // window
    "Geschlossenes Fenster wieder öffnen",  // reopen_closed_window
    "Fenster schließen",  // close_window
    "Widerrufen",  // undo
    "Wiederholen",  // redo
    "Ausschneiden",  // cut
    "Kopieren",  // copy
    "Einsetzen",  // paste
    "Alles auswählen",  // select_all
    "Im Dock ablegen",  // minimize
    "Zoomen",  // zoom
    "Immer im Vordergrund",  // keep_on_top
    "An Inhalt anpassen",  // fit_to_content
    "Alle nach vorne bringen",  // bring_all_to_front
    "Deine Anmeldung konnte nicht im Schlüsselbund gespeichert werden: Quillet fragt beim nächsten Start erneut danach.",  // sign_in_not_kept
    "Es konnte kein Webbrowser geöffnet werden, um die Seite zu zeigen.",  // no_browser
};

constexpr Words k_zh{
    "{app} 通话中",  // call_in
    "在 Quillet 中录制这次会议？",  // record_prompt
    "录制",  // record
    "通话结束了吗？",  // call_ended
    "「{name}」仍在录音。",  // recording_continues
    "结束录音",  // end_recording
    "继续",  // keep_going
    "会议结束了吗？",  // meeting_ended
    "录音已停止",  // recording_stopped
    "15 分钟无人说话。“{name}”已录到最后一句。",  // nobody_spoke
    "{app} 通话中。录制到这个会议？",  // call_record_into
    "{name} 即将开始",  // meeting_starting
    "加入并录制",  // join_and_record
    "会议纪要已就绪",  // summary_ready
    "会议纪要生成失败，打开会议重试",  // summary_failed
    "新建笔记",  // new_note
    "录制会议",  // record_meeting
    "停止录制",  // stop_recording
    "在浏览器中打开",  // open_in_browser
    "设置…",  // settings
    "退出 Quillet",  // quit
    "关于 Quillet",  // about
    "服务",  // services
    "隐藏 Quillet",  // hide
    "隐藏其他",  // hide_others
    "全部显示",  // show_all
    "文件",  // file
    "编辑",  // edit
    "窗口",  // window
    "重新打开关闭的窗口",  // reopen_closed_window
    "关闭窗口",  // close_window
    "撤销",  // undo
    "重做",  // redo
    "剪切",  // cut
    "拷贝",  // copy
    "粘贴",  // paste
    "全选",  // select_all
    "最小化",  // minimize
    "缩放",  // zoom
    "置顶",  // keep_on_top
    "适应内容",  // fit_to_content
    "前置全部窗口",  // bring_all_to_front
    "无法将登录信息保存到钥匙环：Quillet 下次启动时会再次要求登录。",  // sign_in_not_kept
    "无法打开网页浏览器来显示该页面。",  // no_browser
};

constexpr Words k_ja{
    "{app} で通話中",  // call_in
    "Quillet で会議を録音しますか？",  // record_prompt
    "録音",  // record
    "通話は終了しましたか？",  // call_ended
    "「{name}」の録音は続いています。",  // recording_continues
    "録音を終了",  // end_recording
    "続ける",  // keep_going
    "会議は終わりましたか？",  // meeting_ended
    "録音を停止しました",  // recording_stopped
    "15 分間だれも話していません。「{name}」は最後の発言まで記録されています。",  // nobody_spoke
    "{app} で通話中。この会議に録音しますか？",  // call_record_into
    "{name} が始まります",  // meeting_starting
    "参加して録音",  // join_and_record
    "会議のまとめができました",  // summary_ready
    "まとめを作成できませんでした。会議を開いて再試行できます",  // summary_failed
    "新規ノート",  // new_note
    "会議を録音",  // record_meeting
    "録音を停止",  // stop_recording
    "ブラウザで開く",  // open_in_browser
    "設定…",  // settings
    "Quillet を終了",  // quit
    "Quillet について",  // about
    "サービス",  // services
    "Quillet を隠す",  // hide
    "ほかを隠す",  // hide_others
    "すべてを表示",  // show_all
    "ファイル",  // file
    "編集",  // edit
    "ウインドウ",  // window
    "閉じたウインドウを再度開く",  // reopen_closed_window
    "ウインドウを閉じる",  // close_window
    "取り消す",  // undo
    "やり直す",  // redo
    "カット",  // cut
    "コピー",  // copy
    "ペースト",  // paste
    "すべてを選択",  // select_all
    "しまう",  // minimize
    "拡大/縮小",  // zoom
    "最前面に固定",  // keep_on_top
    "内容に合わせる",  // fit_to_content
    "すべてを手前に移動",  // bring_all_to_front
    "サインイン情報をキーリングに保存できませんでした。次回の起動時にもう一度サインインが必要です。",  // sign_in_not_kept
    "ページを表示するための Web ブラウザを開けませんでした。",  // no_browser
};
// clang-format on

}  // namespace

const Words& for_language(std::string_view ui_language) {
  std::string_view code = ui_language.substr(0, ui_language.find('-'));
  if (code == "ru") return k_ru;
  if (code == "es") return k_es;
  if (code == "de") return k_de;
  if (code == "zh") return k_zh;
  if (code == "ja") return k_ja;
  return k_en;
}

const Words& current(const state::AppState& state) {
  return for_language(state.settings().ui_language);
}

std::array<std::string_view, kRowCount> rows(const Words& w) {
  return {w.call_in, w.record_prompt, w.record, w.call_ended, w.recording_continues, w.end_recording, w.keep_going, w.meeting_ended, w.recording_stopped, w.nobody_spoke, w.call_record_into, w.meeting_starting, w.join_and_record, w.summary_ready, w.summary_failed, w.new_note, w.record_meeting, w.stop_recording, w.open_in_browser, w.settings, w.quit, w.about, w.services, w.hide, w.hide_others, w.show_all, w.file, w.edit, w.window, w.reopen_closed_window, w.close_window, w.undo, w.redo, w.cut, w.copy, w.paste, w.select_all, w.minimize, w.zoom, w.keep_on_top, w.fit_to_content, w.bring_all_to_front, w.sign_in_not_kept, w.no_browser};
}

std::string fill(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  for (;;) {
    auto at = text.find(placeholder);
    if (at == std::string_view::npos || placeholder.empty()) break;
    out.append(text.substr(0, at)).append(value);
    text.remove_prefix(at + placeholder.size());
  }
  return out.append(text);
}

}  // namespace quillet::words
