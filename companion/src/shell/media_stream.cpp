#include "shell/media_stream.h"

#include <cstring>

namespace {

struct QuilletFileStream {
  GInputStream parent;
  std::shared_ptr<quillet::base::FileReader>* file;
};
struct QuilletFileStreamClass {
  GInputStreamClass parent_class;
};

GType quillet_file_stream_get_type();
G_DEFINE_TYPE(QuilletFileStream, quillet_file_stream, G_TYPE_INPUT_STREAM)

gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto& file = *reinterpret_cast<QuilletFileStream*>(stream)->file;
  auto piece = file->next(count);
  if (!piece) {
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(piece.error().value()),
                        piece.error().message().c_str());
    return -1;
  }
  std::memcpy(buffer, piece->data(), piece->size());
  return static_cast<gssize>(piece->size());
}

gboolean close_file(GInputStream* stream, GCancellable*, GError**) {
  reinterpret_cast<QuilletFileStream*>(stream)->file->reset();
  return TRUE;
}

void finalize(GObject* object) {
  delete reinterpret_cast<QuilletFileStream*>(object)->file;
  G_OBJECT_CLASS(quillet_file_stream_parent_class)->finalize(object);
}

void quillet_file_stream_class_init(QuilletFileStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_piece;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_file;
}

void quillet_file_stream_init(QuilletFileStream* self) { self->file = nullptr; }

}  // namespace

namespace quillet::shell::media_stream {

GInputStream* wrap(std::shared_ptr<base::FileReader> file) {
  auto* stream = static_cast<QuilletFileStream*>(g_object_new(quillet_file_stream_get_type(), nullptr));
  stream->file = new std::shared_ptr<base::FileReader>(std::move(file));
  return G_INPUT_STREAM(stream);
}

}  // namespace quillet::shell::media_stream
