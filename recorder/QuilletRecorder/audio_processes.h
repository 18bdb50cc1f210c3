#pragma once
// Which applications play and record through the sound server. A PulseAudio client
// stands for a process; its identity (what the rest of the program calls its
// bundle identifier) is taken from the most trustworthy source that names it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillet::recorder {

class PulseConnection;

struct AudioProcess {
  uint32_t client = 0;  // the sound server's client index
  pid_t pid = 0;        // 0 when the client did not say
  std::string bundle;   // never empty
  bool input = false;   // records from a real input (not a monitor), not corked
  bool output = false;  // plays, not corked
  bool operator==(const AudioProcess&) const = default;
};

// What a client tells about itself, and what the system tells about its process.
struct ClientFacts {
  std::string portal_app_id;    // set by the sandbox portal: the client cannot choose it
  std::string application_id;   // the client's own claim
  std::string executable;       // basename of /proc/<pid>/exe
  std::string process_binary;   // the client's own claim
};

// `call_name` names the call application a bundle identifier belongs to ("" for none).
using CallNameOf = std::function<std::string(const std::string& bundle)>;

// The client's identity: the portal's app id, else its application id, else its
// executable, else its binary name. A client that claims a call application's id
// while its executable is known and is not that application is taken by its executable.
std::string identity_of(const ClientFacts& facts, const CallNameOf& call_name = nullptr);

// Basename of the executable of `pid`, "" when it cannot be read.
std::string executable_of(pid_t pid);

// Every client that plays or records, in client order; nothing when the list cannot be
// known (the server does not answer, or a client that records cannot be named).
std::optional<std::vector<AudioProcess>> list_audio_processes(PulseConnection& connection,
                                                              const CallNameOf& call_name = nullptr);

// The recorder itself, its parent (the companion) and the companion's family of ids.
bool is_own_process(const AudioProcess& process);

}  // namespace quillet::recorder
