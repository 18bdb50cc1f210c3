#pragma once
// A media file opened by the media scheme, read by WebKit as a GInputStream.
// WebKit reads the stream on its own threads, one read at a time; the file
// is closed when the stream goes.
#include "base/streamed_file.h"

#include <gio/gio.h>

#include <memory>

namespace quillet::shell::media_stream {

GInputStream* wrap(std::shared_ptr<base::FileReader> file);

}  // namespace quillet::shell::media_stream
