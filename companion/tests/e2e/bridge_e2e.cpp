// The page bridge, the events and the app scheme through real web views
// under a private X server: pages call commands and see their answers,
// events reach the addressed windows only, the page's security policy holds,
// frames cannot reach the bridge, windows cannot leave the program's pages,
// and media files come through their own scheme, never as a document.
#include "app/state.h"
#include "pages/assets.h"
#include "media/cache.h"
#include "commands/builtin.h"
#include "commands/events.h"
#include "pages/policy.h"
#include "shell/bridge.h"
#include "shell/main_thread.h"
#include "shell/media_serving.h"
#include "shell/schemes.h"
#include "shell/windows.h"
#include "support/keyboard.h"
#include "support/page.h"
#include "support/session.h"

#include <atomic>
#include <deque>
#include <filesystem>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace quillet;
using namespace std::chrono_literals;
using json::Value;

namespace {

using e2e::spin_until;

constexpr char kApi[] = "http://127.0.0.2:9";  // the allowed server origin; nothing listens

// Pages of the bridge's own, which call no command by themselves, served
// the way the program serves its pages.
class TestPages {
 public:
  // Each page loads /boot.js, which marks the document as booted; the same page is served under
  // three paths.
  TestPages() {
    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillet</title>"
                             "<script src=\"/boot.js\"></script></head><body><div id=\"root\"></div></body></html>";
    add("/boot.js", "document.documentElement.dataset.booted = '1';");
    for (const char* path : {"/note.html", "/pill.html", "/popover.html"}) add(path, page);
  }
  // The entries point into packed_, so the table stays valid only while this object lives.
  std::span<const assets::Entry> table() const { return entries_; }

 private:
  void add(const char* path, const std::string& text) {
    // A deque keeps earlier buffers in place as new ones are appended, so the pointers stored in
    // entries_ stay valid. Each buffer starts at the largest size compression can need.
    auto& packed = packed_.emplace_back(BrotliEncoderMaxCompressedSize(text.size()));
    // Passed in as the buffer's capacity; the compressor overwrites it with the compressed length.
    std::size_t size = packed.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, packed.data());
    // Stores the path, the compressed bytes and their real length.
    entries_.push_back({path, packed.data(), size});
  }
  std::deque<std::vector<std::uint8_t>> packed_;
  std::vector<assets::Entry> entries_;
};

class Bridge : public ::testing::Test {
 protected:
  // Builds one X session, runtime, dispatcher and window set that every test in the suite shares,
  // so the order of tests and what each leaves behind matter.
  static void SetUpTestSuite() {
    session = new e2e::Session();
    ASSERT_TRUE(session->ready());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    shell::main_thread::adopt();
    // Released into a raw pointer so that it lives beyond the local unique_ptr for the whole
    // suite.
    rt = runtime::Runtime::create({.workers = 2, .blocking_threads = 1}).value().release();
    dispatcher = new dispatcher::Dispatcher(rt->executor());
    builtin_commands::register_all(*dispatcher, []() -> App& { std::abort(); });  // only timing is called
    // Stand-ins for commands whose owners are not part of this test.
    dispatcher->set_sync("open_tag_window", [](const auto&, const arguments::Arguments& a) -> dispatcher::Result {
      // An empty tag rejects with an IpcError, the case the first test expects as an error object.
      if (a.text("tag").empty()) return tl::unexpected(error::IpcError::internal("empty tag"));
      // Counts calls for "probe" so a test can tell whether a page's call ran.
      if (a.text("tag") == "probe") ++tag_probes;
      return Value(nullptr);
    });
    dispatcher->set_async("pasteboard_has_link", [](dispatcher::CallContext c, arguments::Arguments) -> runtime::Task<dispatcher::Result> {
      // Reports which window called and whether the task ran off the main thread.
      co_return Value{{"from", c.window}, {"onWorker", !shell::main_thread::is_current()}};
    });
    WebKitWebContext* context = webkit_web_context_new();
    pages = new TestPages();
    // The policy names kApi as the only allowed server origin.
    shell::schemes::register_all(context, {pages->table(), page_policy::content_security_policy(kApi, "")});
    windows = new shell::Windows(nullptr, context, *dispatcher, "");
    // Gives the event functions these windows to address; it is cleared in TearDownTestSuite
    // before the windows are deleted.
    events::install(windows);
    for (const char* label : {"note-1", "popover"}) {
      // "note-1" opens /note.html and "popover" opens /popover.html. Each is waited on until it
      // has loaded, so the tests start with both pages ready.
      windows->open(label, std::string("/") + (label[0] == 'n' ? "note" : "popover") + ".html", {});
      ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(windows->view(label)); }, 30s));
    }
  }
  static void TearDownTestSuite() {
    events::install(nullptr);
    delete windows;
    delete session;
  }

  // Runs an async function body in the page's own world and returns its
  // result as JSON (or the text of the exception it threw).
  static std::string page_eval(const std::string& label, const std::string& body) {
    return e2e::page_eval(windows->view(label), body);
  }

  // invoke() from the page: {"ok": value} or {"err": value}.
  static Value invoke(const std::string& label, const std::string& command, const std::string& args = "{}") {
    // The command is JSON-encoded to make a quoted script string. args is inserted as raw script,
    // which lets tests pass object literals or a Uint8Array.
    std::string text = page_eval(label, "try { return { ok: await window.__QUILLET__.invoke(" + Value(command).dump() +
                                            ", " + args + ") }; } catch (e) { return { err: e }; }");
    // Parses without throwing; text that is not JSON is marked discarded and fails the
    // expectation.
    auto parsed = Value::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << text;
    return parsed;
  }

  static inline std::atomic<int> tag_probes{0};  // calls of "open_tag_window" for the tag "probe"
  static inline TestPages* pages = nullptr;
  static inline e2e::Session* session = nullptr;
  static inline runtime::Runtime* rt = nullptr;
  static inline dispatcher::Dispatcher* dispatcher = nullptr;
  static inline shell::Windows* windows = nullptr;
};

}  // namespace

TEST_F(Bridge, PagesInvokeCommandsAndSeeEveryKindOfAnswer) {
  // In order: a plain result, a null result, an async answer from a worker, an IpcError object, an
  // unregistered command, an unknown name, a wrong type, and a bytes payload for a command that
  // needs keys.
  EXPECT_EQ(invoke("note-1", "timing_enabled"), (Value{{"ok", false}}));
  EXPECT_EQ(invoke("note-1", "render_probe", "{report: 'paint 3'}"), (Value{{"ok", nullptr}}));
  EXPECT_EQ(invoke("popover", "pasteboard_has_link"), (Value{{"ok", {{"from", "popover"}, {"onWorker", true}}}}));
  EXPECT_EQ(invoke("note-1", "open_tag_window", "{tag: ''}"),
            (Value{{"err", {{"kind", "internal"}, {"message", "empty tag"}}}}));
  EXPECT_EQ(invoke("note-1", "reopen_closed_window"), (Value{{"err", {{"kind", "internal"}, {"message", "not available yet"}}}}));
  EXPECT_EQ(invoke("note-1", "Sign_Out"), (Value{{"err", "Command Sign_Out not found"}}));
  EXPECT_EQ(invoke("note-1", "window_pin", "{pinned: 'yes'}"),
            (Value{{"err", "invalid args `pinned` for command `window_pin`: invalid type: string \"yes\", expected a boolean"}}));
  EXPECT_EQ(invoke("note-1", "open_tag_window", "new Uint8Array([1, 2])"),
            (Value{{"err", "invalid args `tag` for command `open_tag_window`: command open_tag_window expected a value "
                           "for key tag but the IPC call used a bytes payload"}}));
  // Many calls at once are each answered once, in any order.
  EXPECT_EQ(page_eval("note-1",
                      "const r = await Promise.all([...Array(50).keys()].map(() => "
                      "window.__QUILLET__.invoke('pasteboard_has_link'))); return r.length;"),
            "50");
}

TEST_F(Bridge, EventsReachTheAddressedWindowsOnly) {
  const char* listen = "window.seen = []; window.__QUILLET__.listen('library-status', (e) => window.seen.push(e.payload)); return true;";
  ASSERT_EQ(page_eval("note-1", listen), "true");
  ASSERT_EQ(page_eval("popover", listen), "true");

  // Emitted from another thread, addressed to note-1 alone.
  std::thread([] { events::emit_to(std::string("note-1"), events::kLibraryStatus, Value{{"pending", 1}}); }).join();
  events::emit_to(std::string("pill"), events::kLibraryStatus, Value{{"pending", 9}});  // no such window
  // Reaches both windows, so note-1 should end with [1, 2] and popover with [2]. The emits to
  // "pill" and to the invalid name add nothing.
  events::emit_all(events::kLibraryStatus, Value{{"pending", 2}});
  events::emit_all("Not A Name!", Value{{"pending", 3}});  // refused
  // These waits only give the events time to arrive; the checks below decide the test.
  spin_until([] { return page_eval("popover", "return window.seen.length;") == "1"; }, 10s);
  spin_until([] { return page_eval("note-1", "return window.seen.length;") == "2"; }, 10s);
  EXPECT_EQ(page_eval("note-1", "return window.seen;"), R"([{"pending":1},{"pending":2}])");
  EXPECT_EQ(page_eval("popover", "return window.seen;"), R"([{"pending":2}])");
}

TEST_F(Bridge, TheSecurityPolicyBlocksForeignConnections) {
  const char* probe = R"(
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));
    const attempt = async (url) => { try { await fetch(url); return 'loaded'; } catch (e) { return 'failed'; } };
    const foreign = await attempt('http://127.0.0.1:9/x');
    const server = await attempt('http://127.0.0.2:9/x');
    await new Promise((r) => setTimeout(r, 200));
    return { foreign, server, blocked };)";
  // Both fetches fail, since nothing listens on either address. Only the foreign origin breaks the
  // policy, so exactly one violation is reported. The 200 ms pause gives the violation events time
  // to arrive.
  Value result = Value::parse(page_eval("note-1", probe));
  EXPECT_EQ(result["foreign"], "failed");
  ASSERT_EQ(result["blocked"].size(), 1u) << result.dump();
  EXPECT_TRUE(result["blocked"][0].get<std::string>().starts_with("http://127.0.0.1:9")) << result.dump();
}

TEST_F(Bridge, FramesCannotReachTheBridge) {
  const char* probe = R"(
    const frame = document.createElement('iframe');
    frame.src = '/pill.html';
    await new Promise((r) => { frame.onload = r; document.body.appendChild(frame); });
    const inner = frame.contentWindow;
    const handlers = inner.webkit && inner.webkit.messageHandlers;
    let replied = false;
    inner.document.addEventListener('quillet:reply', () => { replied = true; });
    inner.document.dispatchEvent(new inner.CustomEvent('quillet:call',
        { detail: JSON.stringify({ id: 1, cmd: 'timing_enabled', bytes: false, args: {} }) }));
    await new Promise((r) => setTimeout(r, 500));
    frame.remove();
    return { invoke: typeof inner.__QUILLET__, handler: typeof (handlers && handlers.quillet), replied };)";
  // Inside the frame there is no invoke function and no message handler, and a hand-made call
  // event gets no reply.
  EXPECT_EQ(Value::parse(page_eval("note-1", probe)),
            (Value{{"invoke", "undefined"}, {"handler", "undefined"}, {"replied", false}}));
  // The page's own world has no handler either: only the bridge's world does.
  EXPECT_EQ(page_eval("note-1", "return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet);"),
            "\"undefined\"");
}

TEST_F(Bridge, WindowsStayOnTheProgramsPages) {
  for (const char* away : {"http://127.0.0.1:9/", "quillet-media://media/x", "file:///etc/hostname",
                           "quillet://elsewhere/note.html", "about:blank", "about:blank#x", "about:srcdoc",
                           "data:text/html,<p>x</p>"}) {
    // Each address covers a different way out: another origin, the media scheme, a file, another
    // host of the app scheme, blank and srcdoc pages, and a data URL.
    page_eval("popover", std::string("window.location.href = ") + Value(away).dump() + "; return true;");
    // A predicate that is never true turns spin_until into a 500 ms wait that still runs the main
    // loop.
    spin_until([] { return false; }, 500ms);
    EXPECT_STREQ(webkit_web_view_get_uri(windows->view("popover")), "quillet://app/popover.html") << away;
  }
  // A path the table lacks is not found; the window stays where it was.
  EXPECT_EQ(page_eval("popover", "return (await fetch('/index.html')).status;"), "404");
  EXPECT_EQ(page_eval("popover", "const r = await fetch('/boot.js'); return [r.status, r.headers.get('content-type')];"),
            R"([200,"text/javascript; charset=utf-8"])");
  EXPECT_EQ(invoke("popover", "timing_enabled"), (Value{{"ok", false}}));
}

// A page's script never starts the desktop's browser; the user's own activation
// of a link does, at most once a second however often it comes.
TEST_F(Bridge, OnlyTheUserOpensOutsideLinksAndAtMostOnceASecond) {
  // The desktop entry appends each URL it is given to this file, and mimeapps.list makes it the
  // https handler, so every browser launch becomes one line.
  const std::string launches = session->home() + "/launches";
  std::filesystem::create_directories(session->home() + "/data/applications");
  std::ofstream(session->home() + "/data/applications/stand-in-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
      << "Exec=sh -c 'echo \"$1\" >> " << launches << "' sh %u\n"
      << "MimeType=x-scheme-handler/https;\n";
  std::ofstream(session->home() + "/config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n";
  auto launched = [&] {
    std::ifstream in(launches);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };

  // Five script navigations in 200 ms, and a script's click on a link. They run
  // from a timer well after this test's call, which counts as the user's own.
  page_eval("popover", R"(
    setTimeout(async () => {
      for (let i = 0; i < 5; ++i) { window.location.href = 'https://elsewhere.example.org/' + i;
                                    await new Promise((r) => setTimeout(r, 40)); }
      const a = document.createElement('a');
      a.href = 'https://elsewhere.example.org/clicked'; a.textContent = 'x';
      document.body.appendChild(a); a.click(); a.remove();
    }, 1500);
    return true;)");
  // Waits past the 1.5 s timer, the five 40 ms steps and the click; nothing may have launched, and
  // the view must still show its page.
  spin_until([] { return false; }, 3500ms);
  EXPECT_EQ(launched(), std::vector<std::string>{});
  EXPECT_STREQ(webkit_web_view_get_uri(windows->view("popover")), "quillet://app/popover.html");

  // The user presses Return on a link five times in quick succession.
  GtkWindow* window = windows->window("popover");
  gtk_window_present(window);
  // The key presses below go to the focused window, so the window must be active first.
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(window); }, 5s)) << "the window got no focus";
  page_eval("popover", R"(
    const a = document.createElement('a');
    a.id = 'out'; a.href = 'https://elsewhere.example.org/user'; a.textContent = 'out';
    document.body.appendChild(a); a.focus(); return document.activeElement === a;)");
  e2e::Keyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  // Five presses about 40 ms apart all fall within one second, so exactly one launch is expected.
  for (int i = 0; i < 5; ++i) {
    keyboard.tap({"Return"});
    spin_until([] { return false; }, 40ms);
  }
  EXPECT_TRUE(spin_until([&] { return !launched().empty(); }, 5s));
  // The extra 1.5 s gives any second launch time to appear before the final count.
  spin_until([] { return false; }, 1500ms);
  EXPECT_EQ(launched(), std::vector<std::string>{"https://elsewhere.example.org/user"});
  // Removes the link so later tests see the page as it was.
  page_eval("popover", "document.getElementById('out').remove(); return true;");
}

// The bridge itself checks where a call comes from: a view that has it but
// none of the window layer's navigation checks, showing a page from
// elsewhere, runs none of its calls.
TEST_F(Bridge, ThePageOfACallMustBeTheProgramsEvenWithoutTheNavigationChecks) {
  // The 300 ms pause gives the call time to reach the dispatcher before the script returns.
  const char* call =
      "window.__QUILLET__.invoke('open_tag_window', {tag: 'probe'}); await new Promise((r) => setTimeout(r, 300)); return 1;";

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  // The bridge is attached under the label "stray", but this view has no navigation checks from
  // the window layer.
  shell::bridge::attach(manager, view, *dispatcher, "stray");
  g_object_unref(manager);
  // An offscreen window lets the view render without a visible window.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // The page's address is a foreign https origin, so the bridge should refuse its calls.
  webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", "https://elsewhere.example/");
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view); }, 30s));
  EXPECT_EQ(e2e::page_eval(view, call), "1");
  spin_until([] { return false; }, 200ms);
  // Still zero after the wait, so the stray page's call never ran.
  EXPECT_EQ(tag_probes, 0);
  gtk_widget_destroy(window);

  // The same call from one of the program's pages runs.
  EXPECT_EQ(page_eval("note-1", call), "1");
  // The count reaches one only after note-1's call runs.
  EXPECT_TRUE(spin_until([] { return tag_probes == 1; }, 5s));
}

namespace {

// What the view received for each address it loaded.
struct Seen {
  int status = 0;
  std::string type;
};

// A resource without a response is skipped. Otherwise its status and MIME type are stored under
// its URI, with a later finish for the same URI overwriting the earlier one.
void on_resource_finished(WebKitWebResource* resource, gpointer data) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  if (response == nullptr) return;
  const char* type = webkit_uri_response_get_mime_type(response);
  Seen seen{static_cast<int>(webkit_uri_response_get_status_code(response)), type ? type : ""};
  (*static_cast<std::map<std::string, Seen>*>(data))[webkit_web_resource_get_uri(resource)] = seen;
}

// Follows each resource the view starts loading, so its response can be recorded when it finishes.
void on_resource_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  g_signal_connect(resource, "finished", G_CALLBACK(on_resource_finished), data);
}

// Returns the handler to disconnect before `seen` goes.
gulong record_responses(WebKitWebView* view, std::map<std::string, Seen>* seen) {
  return g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started), seen);
}

}  // namespace

TEST_F(Bridge, PagesLoadLibraryMediaThroughTheMediaScheme) {
  const std::string user = "0123456789abcdef01234567";
  const std::filesystem::path data = session->home() + "/media-data";
  // Created once and never freed, so they outlive this test's scope.
  static auto* state = new state::AppState(rt->executor(), data, kApi);
  static auto* media = new media::Media(data, data / "libraries" / "server");
  // Signs in with the user id, whose cache folder holds the files below.
  state->replace_session(state::Session{"token", std::nullopt, user});
  shell::media_serving::install(*media, *state, *rt);

  const std::string png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
                        "\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\xf8"
                        "\xcf\x50\x0f\x00\x03\x86\x01\x80\x5a\x34\x7d\x6b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                        70);
  for (const auto& [name, bytes] : std::map<std::string, std::string>{
           {"dot.png", png},
           {"page.html", "<p>not a page of ours</p>"},
           {"shape.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3\" height=\"2\">"
                         "<rect width=\"3\" height=\"2\"/></svg>"}}) {
    // Each file goes where the cache looks for that user's file of that name.
    auto file = media->cache_path(user, user + "/" + name);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::map<std::string, Seen> seen;  // resources may finish after the test
  const gulong recording = record_responses(windows->view("note-1"), &seen);

  // File requests under /api/files/<user>/ go through the media scheme.
  const std::string base = "quillet-media:/api/files/" + user + "/";
  const std::string probe = R"(
    const load = (src) => new Promise((r) => { const i = new Image(); i.onload = () => r(i.naturalWidth);
                                               i.onerror = () => r('error'); i.src = src; });
    return [await load(')" + base + R"(dot.png'), await load(')" + base + R"(page.html'),
            await load(')" + base + R"(missing.png'), await load('quillet-media:/elsewhere/dot.png'),
            await load(')" + base + R"(shape.svg')];)";
  // The picture and the SVG load with widths 1 and 3. The HTML file, the missing file and the path
  // outside /api/files all fail to load as images.
  EXPECT_EQ(Value::parse(page_eval("note-1", probe)), (Value{1, "error", "error", "error", 3}));

  // Waits until all five loads have a recorded response, then disconnects before the next test
  // uses the view.
  spin_until([&] { return seen.size() >= 5; }, 5s);
  g_signal_handler_disconnect(windows->view("note-1"), recording);
  Seen picture = seen[base + "dot.png"];
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.type, "image/png");
  Seen document = seen[base + "page.html"];
  EXPECT_EQ(document.status, 200);
  // The HTML file is sent as opaque bytes, so it is never treated as a document.
  EXPECT_EQ(document.type, "application/octet-stream");
  Seen svg = seen[base + "shape.svg"];
  EXPECT_EQ(svg.status, 200);
  EXPECT_EQ(svg.type, "image/svg+xml");
  EXPECT_EQ(seen[base + "missing.png"].status, 504);  // not cached, and the server cannot be reached
  // A path outside /api/files is not found.
  EXPECT_EQ(seen["quillet-media:/elsewhere/dot.png"].status, 404);
}
