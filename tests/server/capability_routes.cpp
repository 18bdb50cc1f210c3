// What the server offers for meetings: cloud recognition for every account.
// Tests that need another answer arm a fault on the route.
#include "server.h"

namespace quillet::test_server {

void install_capability_routes(httplib::Server& http, State& state) {
  http.Get("/api/meetings/capabilities", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!authorize(state, req, res)) return;
    reply_json(res, 200, Json{{"cloud", true}});
  });
}

}  // namespace quillet::test_server
