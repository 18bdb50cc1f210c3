#pragma once
// One GET to the update server over https, following its redirects as long
// as each leads to https too (the client does not follow them itself).
#include "http/client.h"
#include "runtime/runtime.h"
#include "updates/error.h"

#include <tl/expected.hpp>

#include <string>

namespace quillet::updates {

// The answer at the end of the redirects, whatever its status. A redirect
// without a usable Location is answered as it stands.
runtime::Task<tl::expected<http::Response, UpdateError>> fetch_following(const http::HttpClient& client,
                                                                        http::Request request);

}  // namespace quillet::updates
