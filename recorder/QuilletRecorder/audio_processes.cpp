/*
 * Lists the sound server's clients that play or record, and names each one. list_audio_processes
 * asks the server for four lists in turn (clients, sources, source outputs, sink inputs) and
 * gathers them into a Listing. It then joins them by client index. The sources must come before
 * the source outputs so that recording from a monitor source can be told apart from recording a
 * real input. Each client's name comes from identity_of, fed by its own properties, its first
 * stream's properties and its executable under /proc.
 */
#include "QuilletRecorder/audio_processes.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>

#include <pulse/pulseaudio.h>

#include "QuilletRecorder/pulse_connection.h"

namespace quillet::recorder {

namespace {

// Gives an empty string both for a null property list and for an absent key, so callers only test
// for emptiness.
std::string prop(const pa_proplist* props, const char* key) {
  const char* value = props ? pa_proplist_gets(props, key) : nullptr;
  return value ? value : "";
}

// Collects the results of the four listings and is handed to the server callbacks as their user
// data. It owns the property list copies and frees them on destruction; copying is deleted so that
// no two Listings free the same lists.
struct Listing {
  explicit Listing(pa_threaded_mainloop* l) : loop(l) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  pa_threaded_mainloop* loop;
  std::map<uint32_t, pa_proplist*> clients;  // owned copies
  std::set<uint32_t> monitor_sources;
  std::map<uint32_t, bool> recording;  // client → records from a real input
  std::set<uint32_t> playing;
  // Streams whose client is unknown to the server (none) fall back on their own properties.
  std::map<uint32_t, pa_proplist*> stream_props;  // client → first stream's properties

  ~Listing() {
    for (auto& [_, p] : clients) pa_proplist_free(p);
    for (auto& [_, p] : stream_props) pa_proplist_free(p);
  }
  // Only the first stream seen for a client is kept, whether it records or plays; later calls for
  // that client change nothing.
  void keep_stream_props(uint32_t client, const pa_proplist* props) {
    if (client == PA_INVALID_INDEX || stream_props.count(client) || !props) return;
    stream_props[client] = pa_proplist_copy(props);
  }
};

}  // namespace

std::string executable_of(pid_t pid) {
  if (pid <= 0) return "";
  char target[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // One byte of the buffer is held back; readlink adds no terminator, so the returned length n is
  // what bounds the string.
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  std::string path(target, static_cast<size_t>(n));
  // A replaced executable reads as "/path (deleted)"; the name is still its own.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string identity_of(const ClientFacts& facts, const CallNameOf& call_name) {
  if (!facts.portal_app_id.empty()) return facts.portal_app_id;
  if (!facts.application_id.empty()) {
    // Any program can call itself a call application; its executable has the last word.
    if (call_name && !facts.executable.empty()) {
      // E.g. an application id that call_name maps to a call application, with an executable that
      // call_name maps to another name or to "", is named by its executable instead.
      std::string claimed = call_name(facts.application_id);
      if (!claimed.empty() && call_name(facts.executable) != claimed) return facts.executable;
    }
    return facts.application_id;
  }
  if (!facts.executable.empty()) return facts.executable;
  return facts.process_binary;
}

bool is_own_process(const AudioProcess& process) {
  // A pid of 0 means the client gave none, so it is never compared with getpid or getppid.
  if (process.pid != 0 && (process.pid == getpid() || process.pid == getppid())) return true;
  // rfind at position 0 is a prefix test: any bundle that starts with "app.quillet" counts as the
  // recorder's own.
  return process.bundle.rfind("app.quillet", 0) == 0;
}

std::optional<std::vector<AudioProcess>> list_audio_processes(PulseConnection& connection,
                                                              const CallNameOf& call_name) {
  Listing listing(connection.loop());
  // Each callback runs once per entry and once more with eol nonzero at the end of the list, and
  // only that last call signals the threaded main loop.
  bool ok = connection.run([&](pa_context* c) {
    return pa_context_get_client_info_list(
        c,
        [](pa_context*, const pa_client_info* info, int eol, void* data) {
          auto* l = static_cast<Listing*>(data);
          if (eol == 0 && info) l->clients[info->index] = pa_proplist_copy(info->proplist);
          if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
        },
        &listing);
  });
  ok = ok && connection.run([&](pa_context* c) {
    return pa_context_get_source_info_list(
        c,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* l = static_cast<Listing*>(data);
          // Only sources that monitor a sink are noted, for the source-output step that follows.
          if (eol == 0 && info && info->monitor_of_sink != PA_INVALID_INDEX) l->monitor_sources.insert(info->index);
          if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
        },
        &listing);
  });
  ok = ok && connection.run([&](pa_context* c) {
    return pa_context_get_source_output_info_list(
        c,
        [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
          auto* l = static_cast<Listing*>(data);
          if (eol == 0 && info && info->client != PA_INVALID_INDEX) {
            // A client with several source outputs records a real input if any one of them is
            // uncorked and not on a monitor. The map entry is created even when false, and that
            // marks the client as having a recording stream.
            bool real_input = !info->corked && !l->monitor_sources.count(info->source);
            l->recording[info->client] = l->recording[info->client] || real_input;
            l->keep_stream_props(info->client, info->proplist);
          }
          if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
        },
        &listing);
  });
  ok = ok && connection.run([&](pa_context* c) {
    return pa_context_get_sink_input_info_list(
        c,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          auto* l = static_cast<Listing*>(data);
          if (eol == 0 && info && info->client != PA_INVALID_INDEX) {
            // A corked sink input does not count as playing, though its properties are still kept.
            if (!info->corked) l->playing.insert(info->client);
            l->keep_stream_props(info->client, info->proplist);
          }
          if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
        },
        &listing);
  });
  // If any request fails, the later ones are skipped and the whole list is unknown.
  if (!ok) return std::nullopt;

  std::vector<AudioProcess> processes;
  // Iterating the client map gives ascending client index order.
  for (const auto& [index, props] : listing.clients) {
    AudioProcess process;
    process.client = index;
    process.input = listing.recording.count(index) && listing.recording[index];
    process.output = listing.playing.count(index) > 0;
    // A client is kept if it has any source output, even corked or from a monitor, or an uncorked
    // sink input; a client with only corked playback is dropped.
    if (!listing.recording.count(index) && !process.output) continue;  // no audio stream at all
    const pa_proplist* stream = listing.stream_props.count(index) ? listing.stream_props[index] : nullptr;
    // The client's own properties win; the stream's are used only where the client's value is
    // absent or empty.
    auto either = [&](const char* key) {
      std::string value = prop(props, key);
      return value.empty() ? prop(stream, key) : value;
    };
    // A missing or non-numeric process id parses as 0.
    process.pid = static_cast<pid_t>(std::atol(prop(props, PA_PROP_APPLICATION_PROCESS_ID).c_str()));
    ClientFacts facts;
    facts.portal_app_id = either("pipewire.access.portal.app_id");
    facts.application_id = either(PA_PROP_APPLICATION_ID);
    // The executable comes from /proc for the pid, not from anything the client says.
    facts.executable = executable_of(process.pid);
    facts.process_binary = either(PA_PROP_APPLICATION_PROCESS_BINARY);
    process.bundle = identity_of(facts, call_name);
    if (process.bundle.empty()) {
      // A recording client that cannot be named makes the whole list unknown.
      if (process.input) return std::nullopt;
      // A client that only plays and cannot be named is left out, and the rest of the list stands.
      continue;
    }
    processes.push_back(std::move(process));
  }
  return processes;
}

}  // namespace quillet::recorder
