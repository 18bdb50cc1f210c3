// The built interface pages in real web views under a private X server,
// against a scripted program: every page loads and draws, reports that it is
// ready, the popover lists the library's notes and searches as the user
// types, signs in with a code, shows a recording, and the note page saves
// edits with their base version and shows a conflict. Screenshots of every
// page in light and dark go to screenshots/pages/ in the test's folder.
#include "pages/assets.h"
#include "commands/events.h"
#include "pages/policy.h"
#include "shell/main_thread.h"
#include "shell/schemes.h"
#include "shell/windows.h"
#include "support/page.h"
#include "support/session.h"

#include <cairo.h>
#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using namespace quillet;
using namespace std::chrono_literals;
using json::Value;

namespace {

using e2e::spin_until;

constexpr char kApi[] = "http://127.0.0.2:9";  // the server; nothing listens, so the library must answer

// One recorded call: the command or route name, the label of the window that made it (empty for
// PATCH records), and any arguments worth checking.
struct Seen {
  std::string command;
  std::string window;
  Value args;
};

// The scripted program: a small library, a session that sign-in installs,
// and a log of every call.
struct Program {
  // Guards calls and signed_in, which handlers on the runtime's threads and the test thread all
  // touch.
  std::mutex lock;
  std::vector<Seen> calls;
  // Starts true. The sign-in test sets it false, and only a successful auth_verify_otp sets it
  // back.
  bool signed_in = true;

  // Appends under the lock. The tests read the log only through seen(), which also locks.
  void record(std::string command, std::string window, Value args = Value::object()) {
    std::lock_guard guard(lock);
    calls.push_back({std::move(command), std::move(window), std::move(args)});
  }
  // Returns copies of the matching calls in the order they were made, so back() is the latest. For
  // an unknown command it returns an empty vector.
  std::vector<Seen> seen(std::string_view command) {
    std::lock_guard guard(lock);
    std::vector<Seen> out;
    for (const Seen& s : calls)
      if (s.command == command) out.push_back(s);
    return out;
  }
  // Builds the session the pages ask for. When signed_in is false, token, user and userId are
  // null. The sign-in test relies on that to get the email form.
  Value session() {
    std::lock_guard guard(lock);
    return Value{{"baseUrl", kApi},
                 {"webUrl", std::string(kApi) + "/app"},
                 {"token", signed_in ? Value("tok") : Value(nullptr)},
                 {"user", signed_in ? Value{{"id", "u1"}, {"email", "ada@example.com"}} : Value(nullptr)},
                 {"userId", signed_in ? Value("u1") : Value(nullptr)},
                 {"workspace", nullptr}};
  }
};

// Gives every note the same fixed timestamps, so notes differ only in id, title, text, tags and
// version.
Value note(std::string id, std::string title, std::string text, std::vector<std::string> tags, int64_t version) {
  return Value{{"id", std::move(id)},     {"title", std::move(title)},           {"text", std::move(text)},
               {"tags", std::move(tags)}, {"createdAt", "2026-01-05T09:00:00Z"}, {"updatedAt", "2026-01-05T09:00:00Z"},
               {"activityAt", "2026-01-05T09:00:00Z"}, {"version", version}};
}

// Three notes: n1 is the editable one, at version 1000000003. n2's title and text and n3's empty
// title are shown by the popover test as "Groceries", so pages take a title from the text when the
// title is empty.
Value library_notes() {
  return Value::array({note("n1", "Road map", "Ship the pages", {"work"}, 1000000003),
                       note("n2", "<img src=x onerror=\"document.title='owned'\">", "<b>bold?</b>", {}, 1000000001),
                       note("n3", "", "Groceries\nmilk, eggs", {"home"}, 1000000002)});
}

// The library's answers, as the local API command gives them.
Value local_api(Program& program, const std::string& method, const std::string& path, const std::string& body) {
  // Any list query gets all three notes unless the path contains "q=road", in which case only n1
  // is kept. The search test expects one row after typing "road".
  if (method == "GET" && path.starts_with("/api/notes?")) {
    Value rows = Value::array();
    for (const Value& n : library_notes()) {
      if (path.find("q=road") != std::string::npos && n["id"] != "n1") continue;
      rows.push_back(n);
    }
    return Value{{"status", 200}, {"body", Value{{"notes", rows}}}};
  }
  if (method == "GET" && path == "/api/notes/n1") return Value{{"status", 200}, {"body", library_notes()[0]}};
  // Only n1 can be saved. Each PATCH body is logged as "PATCH n1" with an empty window, which is
  // how the note test reads baseVersion.
  if (method == "PATCH" && path == "/api/notes/n1") {
    Value sent = Value::parse(body);
    program.record("PATCH n1", "", sent);
    // This text answers 409 with a copy of n1 at version 1000000007. A later "Keep" save must then
    // send 1000000007 as its baseVersion.
    if (sent["text"] == "make a conflict") {
      return Value{{"status", 409},
                   {"body", Value{{"error", "conflict"}, {"note", note("n1", "Road map", "theirs", {"work"}, 1000000007)}}}};
    }
    // A successful save copies the sent title, text and tags onto n1 and bumps the version to
    // 1000000004, whatever baseVersion was sent.
    Value stored = library_notes()[0];
    for (const char* key : {"title", "text", "tags"}) stored[key] = sent[key];
    stored["version"] = 1000000004;
    return Value{{"status", 200}, {"body", stored}};
  }
  if (method == "GET" && path == "/api/tags") {
    return Value{{"status", 200}, {"body", Value::array({Value{{"name", "work"}, {"count", 1}}, Value{{"name", "home"}, {"count", 1}}})}};
  }
  if (method == "GET" && path == "/api/topics") return Value{{"status", 200}, {"body", Value::array()}};
  if (method == "GET" && path.starts_with("/api/topics/")) return Value{{"status", 200}, {"body", Value{{"notes", Value::array()}}}};
  // Any other method or path gets null, not a status.
  return Value(nullptr);
}

// One GTK session, dispatcher and Windows are shared by every test in the suite. Program state
// therefore carries over between tests, and each test reads seen() with back() or any_of rather
// than counting calls.
class Pages : public ::testing::Test {
 protected:
  // GTK must be initialised and the main thread adopted before the Windows object exists.
  // script_program runs before any page opens, so every command a page calls already has a
  // handler.
  static void SetUpTestSuite() {
    session = new e2e::Session();
    ASSERT_TRUE(session->ready());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shell::main_thread::adopt();
    // The runtime is released from its owner and kept for the whole suite, because the dispatcher
    // runs async handlers on its executor.
    rt = runtime::Runtime::create({.workers = 2, .blocking_threads = 1}).value().release();
    dispatcher = new dispatcher::Dispatcher(rt->executor());
    program = new Program();
    script_program();
    WebKitWebContext* context = webkit_web_context_new();
    // The content security policy is built with kApi as the server address, the same address the
    // session hands the pages.
    shell::schemes::register_all(context, {assets::embedded(), page_policy::content_security_policy(kApi, "")});
    windows = new shell::Windows(nullptr, context, *dispatcher, "");
    // Installing windows lets events::emit_all and emit_to reach the pages opened here.
    events::install(windows);
  }
  // Events are uninstalled before the windows are deleted, so nothing can emit into a deleted
  // Windows.
  static void TearDownTestSuite() {
    events::install(nullptr);
    delete windows;
    delete session;
  }

  // Each handler either records its call in program, or answers with fixed data, or both. The
  // tests then assert on what a page asked for, not on what a server would do.
  static void script_program() {
    // Registers a handler that logs the command with the caller's window and returns null. The
    // tests wait on these logs, for example window_ready from compose-1, or settings_fit after the
    // settings page draws.
    auto sync_null = [](const char* name) {
      dispatcher->set_sync(name, [name](const dispatcher::CallContext& c, const arguments::Arguments&) -> dispatcher::Result {
        program->record(name, c.window);
        return Value(nullptr);
      });
    };
    for (const char* name : {"popover_reveal", "window_ready", "note_window_reveal", "spare_ready", "settings_fit",
                             "fit_pill", "compose_fit", "window_info", "library_wake", "open_note_window"}) {
      sync_null(name);
    }
    // window_pin always answers false.
    dispatcher->set_sync("window_pin", [](const auto&, const arguments::Arguments&) -> dispatcher::Result { return Value(false); });
    // One failure carries markup in its message. The popover test expects that message in the
    // danger banner as literal text.
    dispatcher->set_sync("library_status", [](const auto&, const arguments::Arguments&) -> dispatcher::Result {
      return Value{{"pending", 0}, {"blocked", 1}, {"downloaded", 3}, {"complete", true}, {"downloadingMedia", false},
                   {"error", nullptr},
                   {"failures", Value::array({Value{{"noteId", "n2"}, {"message", "<i>too large</i>"}, {"title", "Big"}}})}};
    });
    dispatcher->set_sync("recorder_snapshot", [](const auto&, const arguments::Arguments&) -> dispatcher::Result {
      return Value{{"phase", "idle"}, {"status", nullptr}};
    });
    // The hotkey "alt+shift+Space" here is what the settings page must show as the keycap
    // "Alt+Shift+Space".
    dispatcher->set_sync("get_settings", [](const auto&, const arguments::Arguments&) -> dispatcher::Result {
      return Value{{"callPrompt", true},        {"recognitionMode", "auto"}, {"localLanguage", nullptr},
                   {"cloudLanguage", "auto"},   {"systemAudio", true},        {"uiLanguage", "en"},
                   {"hotkey", "alt+shift+Space"}, {"composeHotkey", nullptr},   {"calendars", false},
                   {"hiddenCalendars", Value::array()}, {"listTags", false},  {"workspaces", Value::object()}};
    });
    dispatcher->set_sync("get_shortcuts", [](const auto&, const arguments::Arguments&) -> dispatcher::Result {
      return Value::array({Value{{"id", "{\"kind\":\"tag\",\"value\":\"work\"}"},
                                 {"target", Value{{"kind", "tag"}, {"value", "work"}}},
                                 {"title", "Work"},
                                 {"hotkey", "control+alt+KeyW"},
                                 {"registered", true}}});
    });
    // Logs only the paused flag, so the recording test can compare the arguments to exactly
    // {"paused": true}.
    dispatcher->set_async("pause_recording", [](dispatcher::CallContext c, arguments::Arguments a) -> runtime::Task<dispatcher::Result> {
      program->record("pause_recording", c.window, Value{{"paused", a.flag("paused")}});
      co_return Value(nullptr);
    });
    dispatcher->set_async("get_session", [](dispatcher::CallContext, arguments::Arguments) -> runtime::Task<dispatcher::Result> {
      co_return program->session();
    });
    // Records the email exactly as the page sent it. The sign-in test types it with surrounding
    // spaces and expects it trimmed.
    dispatcher->set_async("auth_request_otp", [](dispatcher::CallContext c, arguments::Arguments a) -> runtime::Task<dispatcher::Result> {
      program->record("auth_request_otp", c.window, Value{{"email", a.text("email")}});
      co_return Value(nullptr);
    });
    dispatcher->set_async("auth_verify_otp", [](dispatcher::CallContext c, arguments::Arguments a) -> runtime::Task<dispatcher::Result> {
      program->record("auth_verify_otp", c.window, Value{{"email", a.text("email")}, {"code", a.text("code")}});
      // Any code other than "123456" fails as unauthorized, which the sign-in page shows as a
      // danger banner.
      if (a.text("code") != "123456") co_return tl::unexpected(error::IpcError::unauthorized());
      {
        std::lock_guard guard(program->lock);
        program->signed_in = true;
      }
      // The lock is released before session() runs, because session() takes the same non-recursive
      // mutex. Every window then gets the signed-in session.
      events::emit_all(events::kSessionChanged, program->session());
      co_return Value(nullptr);
    });
    // Only method and path are logged; a missing body reaches local_api as an empty string.
    dispatcher->set_async("local_api", [](dispatcher::CallContext c, arguments::Arguments a) -> runtime::Task<dispatcher::Result> {
      program->record("local_api", c.window, Value{{"method", a.text("method")}, {"path", a.text("path")}});
      co_return local_api(*program, a.text("method"), a.text("path"), a.optional_text("body").value_or(""));
    });
  }

  // Opens a window with the given label and waits up to 30 seconds for its web view to stop
  // loading. The label is then how the other helpers find the view.
  static void open(const std::string& label, const std::string& page, shell::WindowOptions options = {}) {
    windows->open(label, page, options);
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(windows->view(label)); }, 30s)) << label;
  }

  // Runs an async function body in the page and returns its result as JSON text.
  static std::string page_eval(const std::string& label, const std::string& body) {
    return e2e::page_eval(windows->view(label), body);
  }

  // Waits until the page expression is true.
  static bool page_until(const std::string& label, const std::string& expression, std::chrono::milliseconds limit = 10s) {
    // The !!( ) wrapper turns any truthy value into true. For example, an element found by
    // querySelector is serialised as "true" and ends the wait, while null gives "false".
    return spin_until([&] { return page_eval(label, "return !!(" + expression + ");") == "true"; }, limit);
  }

  // Types into a field the way a user does: the value, then an input event.
  static void type(const std::string& label, const std::string& selector, const std::string& text) {
    // Sets the value and then fires a bubbling input event. In the DOM, assigning value alone
    // fires no input event, so the page's listeners would not see the change.
    page_eval(label, "const f = document.querySelector(" + Value(selector).dump() + "); f.focus(); f.value = " +
                         Value(text).dump() + "; f.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  }

  // Takes one PNG per theme, named after name or else label, for example
  // popover-recording-light.png and popover-recording-dark.png.
  static void screenshot(const std::string& label, const std::string& name = "") {
    namespace fs = std::filesystem;
    fs::create_directories("screenshots/pages");
    for (const char* theme : {"light", "dark"}) {
      // The switch is made by setting data-theme on the root element. Waiting two animation frames
      // lets the new theme be painted before the snapshot is taken.
      page_eval(label, std::string("document.documentElement.dataset.theme = '") + theme +
                           "'; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
      struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
      } shot;
      // The callback fills shot, which lives on this stack frame. The wait below must outlast it,
      // or the surface stays null and the ASSERT fails.
      webkit_web_view_get_snapshot(
          windows->view(label), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Shot*>(data);
            out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            out->done = true;
          },
          &shot);
      spin_until([&] { return shot.done; }, 10s);
      ASSERT_NE(shot.surface, nullptr) << label << " " << theme;
      const std::string path = "screenshots/pages/" + (name.empty() ? label : name) + "-" + theme + ".png";
      // The surface is destroyed whether or not writing the PNG succeeded.
      EXPECT_EQ(cairo_surface_write_to_png(shot.surface, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
      cairo_surface_destroy(shot.surface);
    }
  }

  static inline e2e::Session* session = nullptr;
  static inline runtime::Runtime* rt = nullptr;
  static inline dispatcher::Dispatcher* dispatcher = nullptr;
  static inline Program* program = nullptr;
  static inline shell::Windows* windows = nullptr;
};

}  // namespace

// The list rows come from local_api's three notes. The expected titles are the raw strings,
// including n2's markup, read back with textContent.
TEST_F(Pages, PopoverListsTheLibrarysNotesAsTextAndSearchNarrowsTheList) {
  open("popover", "/popover.html", {.width = 380, .height = 560});
  ASSERT_TRUE(page_until("popover", "document.querySelectorAll('.row').length === 3"));
  EXPECT_EQ(page_eval("popover", "return [...document.querySelectorAll('.row .title')].map((e) => e.textContent);"),
            R"(["Road map","<img src=x onerror=\"document.title='owned'\">","Groceries"])");
  // Server texts are text: no element was made from them.
  EXPECT_EQ(page_eval("popover", "return [document.querySelectorAll('#root img, #root b, #root i').length, document.title];"),
            R"([0,"Quillet"])");
  EXPECT_FALSE(program->seen("popover_reveal").empty());
  // The refused change is shown with its reason, as text.
  EXPECT_TRUE(page_until("popover", "document.querySelector('.banner.danger')?.textContent.includes('<i>too large</i>')"));

  type("popover", "input.search", "road");
  ASSERT_TRUE(page_until("popover", "document.querySelectorAll('.row').length === 1"));
  EXPECT_EQ(page_eval("popover", "return document.querySelector('.row .title').textContent;"), "\"Road map\"");
  // The search box becomes a list query with limit and preview added. That query's "q=road" is
  // what makes local_api return only n1.
  EXPECT_EQ(program->seen("local_api").back().args["path"], "/api/notes?q=road&limit=50&preview=true");
  screenshot("popover");

  // Clicking a row is expected to ask the program to open a note window, which sync_null logs.
  page_eval("popover", "document.querySelector('.row').click(); return true;");
  ASSERT_TRUE(spin_until([] { return !program->seen("open_note_window").empty(); }, 5s));
}

TEST_F(Pages, PopoverShowsTheRecordingWithTimeLevelsAndTranscript) {
  open("popover", "/popover.html", {.width = 380, .height = 560});
  ASSERT_TRUE(page_until("popover", "document.querySelector('.recordbar.idle')"));
  // The recording started 65 seconds ago, truncated to whole seconds and written as an ISO time
  // ending in Z. The bar should then read 1:05, and the regex allows up to 1:09 for slow runs.
  const auto started = std::chrono::system_clock::now() - 65s;
  const std::string started_at = fmt::format("{:%FT%T}Z", std::chrono::floor<std::chrono::seconds>(started));
  events::emit_all(events::kRecorderStatus, Value{{"phase", "recording"}, {"sequence", 1},
                                                  {"status", Value{{"clientId", "c1"}, {"noteId", "n1"}, {"startedAt", started_at}, {"pausedMs", 0}}}});
  ASSERT_TRUE(page_until("popover", "document.querySelector('.recordbar.card .time')"));
  const std::string popover[] = {"popover"};
  // The "me" level of 0.9 should light at least 8 meter segments.
  events::emit_to(popover, events::kMeetingLevel, Value{{"me", 0.9}, {"them", 0.3}});
  events::emit_to(popover, events::kMeetingHeard, Value{{"type", "segment"}, {"seq", 1}, {"speaker", "them"}, {"text", "Shall we start?"}});
  // A partial line is shown apart from the transcript; its text must match exactly.
  events::emit_to(popover, events::kMeetingHeard, Value{{"type", "partial"}, {"speaker", "me"}, {"text", "Yes, let us"}});
  EXPECT_TRUE(page_until("popover", "/^1:0[5-9]$/.test(document.querySelector('.recordbar .time').textContent)"));
  EXPECT_TRUE(page_until("popover", "document.querySelectorAll('.recordbar .meter span.lit').length >= 8"));
  EXPECT_TRUE(page_until("popover", "document.querySelector('.recordbar .transcript').textContent.includes('Shall we start?')"));
  EXPECT_TRUE(page_until("popover", "document.querySelector('.recordbar .partial')?.textContent === 'Yes, let us'"));
  screenshot("popover", "popover-recording");
  page_eval("popover", "[...document.querySelectorAll('.recordbar button')].find((b) => b.textContent.includes('Pause')).click(); return true;");
  ASSERT_TRUE(spin_until([] { return !program->seen("pause_recording").empty(); }, 5s));
  // The Pause button is expected to send paused true.
  EXPECT_EQ(program->seen("pause_recording").back().args, (Value{{"paused", true}}));
  // Sequence 2 follows the earlier status's 1, and the idle phase with a null status should bring
  // the bar back to idle.
  events::emit_all(events::kRecorderStatus, Value{{"phase", "idle"}, {"sequence", 2}, {"status", nullptr}});
  EXPECT_TRUE(page_until("popover", "document.querySelector('.recordbar.idle')"));
}

// The test signs out by clearing signed_in under the lock. get_session then returns null identity
// fields, and the popover shows the email form instead of notes.
TEST_F(Pages, SignInAsksForACodeAndThenShowsTheNotes) {
  {
    std::lock_guard guard(program->lock);
    program->signed_in = false;
  }
  open("signin", "/popover.html", {.width = 380, .height = 560});
  ASSERT_TRUE(page_until("signin", "document.querySelector('input[type=email]')"));
  screenshot("signin");
  type("signin", "input[type=email]", "  ada@example.com ");
  page_eval("signin", "document.querySelector('form button[type=submit]').click(); return true;");
  ASSERT_TRUE(page_until("signin", "document.querySelector('input[name=code]')"));
  EXPECT_EQ(program->seen("auth_request_otp").back().args["email"], "ada@example.com");

  // Wrong code first: it must raise the danger banner. The right code then leads through
  // kSessionChanged to the three notes.
  type("signin", "input[name=code]", "000000");
  page_eval("signin", "document.querySelector('form button[type=submit]').click(); return true;");
  EXPECT_TRUE(page_until("signin", "document.querySelector('.banner.danger')"));
  type("signin", "input[name=code]", "123456");
  page_eval("signin", "document.querySelector('form button[type=submit]').click(); return true;");
  EXPECT_TRUE(page_until("signin", "document.querySelectorAll('.row').length === 3"));
}

TEST_F(Pages, TheNotePageSavesEditsWithTheirBaseVersionAndShowsAConflict) {
  // Opens n1 in a note window. The page must announce itself through note_window_reveal, logged
  // with the window label note-n1.
  open("note-n1", "/note.html?id=n1&workspace=personal", {.width = 520, .height = 480});
  ASSERT_TRUE(page_until("note-n1", "document.querySelector('.note-title')?.value === 'Road map'"));
  EXPECT_TRUE(spin_until([] { return !program->seen("note_window_reveal").empty(); }, 5s));
  EXPECT_EQ(program->seen("note_window_reveal").back().window, "note-n1");

  // Saving must send the full note with baseVersion 1000000003, n1's version when loaded, and the
  // bar must then report it saved.
  type("note-n1", ".note-text", "Ship the pages today");
  ASSERT_TRUE(spin_until([] { return !program->seen("PATCH n1").empty(); }, 10s));
  EXPECT_EQ(program->seen("PATCH n1").back().args,
            (Value{{"title", "Road map"}, {"text", "Ship the pages today"}, {"tags", {"work"}}, {"baseVersion", 1000000003}}));
  EXPECT_TRUE(page_until("note-n1", "document.querySelector('.note-bar').textContent.includes('Saved')"));

  // This text makes local_api answer 409. The user's text must stay in the field while the banner
  // explains the conflict.
  type("note-n1", ".note-text", "make a conflict");
  EXPECT_TRUE(page_until("note-n1", "document.querySelector('.banner.danger')?.textContent.includes('changed elsewhere')"));
  EXPECT_EQ(page_eval("note-n1", "return document.querySelector('.note-text').value;"), "\"make a conflict\"");
  screenshot("note-n1");
  // Keeping my version saves it again, based on theirs.
  page_eval("note-n1", "[...document.querySelectorAll('.banner button')].find((b) => b.textContent.includes('Keep')).click(); return true;");
  // After "Keep", the next save is expected to be based on the conflicting copy's version,
  // 1000000007, not on 1000000004.
  EXPECT_TRUE(spin_until([] { return program->seen("PATCH n1").back().args["baseVersion"] == 1000000007; }, 10s));
}

// Each page must put children into #root. The compose page takes its tag from the query string,
// the topic page lists all three notes, and settings shows the hotkey from get_settings.
TEST_F(Pages, EveryPageDrawsAndReportsReady) {
  open("compose-1", "/compose.html?workspace=personal&tag=work", {.width = 480, .height = 240});
  open("tag-work", "/topic.html?tag=work&workspace=personal", {.width = 420, .height = 480});
  open("settings", "/settings.html", {.width = 560, .height = 720});
  open("pill", "/pill.html", {.width = 220, .height = 48});
  for (const char* label : {"compose-1", "tag-work", "settings", "pill"}) {
    EXPECT_TRUE(page_until(label, "document.getElementById('root').childElementCount > 0")) << label;
  }
  EXPECT_TRUE(page_until("compose-1", "document.querySelector('.compose-tags').value === 'work'"));
  EXPECT_TRUE(page_until("tag-work", "document.querySelectorAll('.row').length === 3"));
  EXPECT_TRUE(page_until("settings", "document.querySelector('.keycap')?.textContent === 'Alt+Shift+Space'"));
  // window_ready is checked only for compose-1 and tag-work. Settings and pill are checked through
  // their fit calls below.
  EXPECT_TRUE(spin_until([] {
    auto ready = program->seen("window_ready");
    return std::any_of(ready.begin(), ready.end(), [](const Seen& s) { return s.window == "compose-1"; }) &&
           std::any_of(ready.begin(), ready.end(), [](const Seen& s) { return s.window == "tag-work"; });
  }, 5s));
  // Pages ask for their fit after they draw; wait for it rather than race it.
  EXPECT_TRUE(spin_until([] { return !program->seen("settings_fit").empty(); }, 5s));
  EXPECT_TRUE(spin_until([] { return !program->seen("fit_pill").empty(); }, 5s));
  for (const char* label : {"compose-1", "tag-work", "settings", "pill"}) screenshot(label);
}

TEST_F(Pages, SparesReportReadyAndShowWhatTheLoadEventBrings) {
  // Pages opened without an id or tag are spares: they report spare_ready and then wait for a load
  // event to say what to show.
  open("note-spare-1", "/note.html", {.width = 480, .height = 400});
  open("compose-2", "/compose.html", {.width = 480, .height = 240});
  EXPECT_TRUE(spin_until([] {
    auto ready = program->seen("spare_ready");
    return std::any_of(ready.begin(), ready.end(), [](const Seen& s) { return s.window == "note-spare-1"; }) &&
           std::any_of(ready.begin(), ready.end(), [](const Seen& s) { return s.window == "compose-2"; });
  }, 10s));
  const std::string note_spare[] = {"note-spare-1"};
  // A tag load turns the spare note window into a topic view for #work, listing the three notes.
  events::emit_to(note_spare, events::kNoteLoad, Value{{"tag", "work"}});
  EXPECT_TRUE(page_until("note-spare-1", "document.querySelector('.topic h1')?.textContent === '#work'"));
  EXPECT_TRUE(page_until("note-spare-1", "document.querySelectorAll('.row').length === 3"));
  // A later load with an id turns the same window into n1's editor, so one spare can switch views.
  events::emit_to(note_spare, events::kNoteLoad, Value{{"id", "n1"}, {"edit", true}});
  EXPECT_TRUE(page_until("note-spare-1", "document.querySelector('.note-title')?.value === 'Road map'"));

  const std::string compose_spare[] = {"compose-2"};
  // Null fields in a compose load leave them unset, while the given text and tag fill the form.
  events::emit_to(compose_spare, events::kComposeLoad,
                  Value{{"type", nullptr}, {"text", "from the load"}, {"title", nullptr}, {"tag", "home"}});
  EXPECT_TRUE(page_until("compose-2", "document.querySelector('.compose-text').value === 'from the load' && "
                                      "document.querySelector('.compose-tags').value === 'home'"));
}
