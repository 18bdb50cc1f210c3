// Opening a library: redirect, one-time backup of a legacy file, schema,
// note cache, owner stamp, migration.
#include "base/try.h"
#include "store/files.h"
#include "store/internal.h"
#include "store/schema.h"
#include "store/store.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace quillet::store {

using detail::must;

Store::Store(std::string path, Database db, NoteMap notes)
    : path_(std::move(path)),
      cache_("cache lock", std::move(notes)),
      conn_("conn lock", std::move(db)),
      search_("search lock") {}

Result<std::shared_ptr<Store>> Store::open(const std::string& path) {
  std::string file = files::choose_library_file(path);
  Database db = TRY(Database::open(file));

  int64_t version = TRY(db.query_int("PRAGMA user_version"));
  if (version == 0 && TRY(db.query_int("SELECT count(*) FROM sqlite_master WHERE name='notes'")) >= 1) {
    // A legacy library: keep a copy as it was before anything changes it.
    // An existing backup is never overwritten.
    std::string backup = files::with_extension(path, "pre-local-first.db");
    if (!files::exists(backup)) {
      TRY(db.run("VACUUM INTO ?1", backup));
      ::chmod(backup.c_str(), 0600);
    }
  }
  TRY_VOID(schema::create(db));

  auto owner = TRY(schema::get_sync_state(db, "owner_user_id"));
  NoteMap notes = TRY(schema::load_notes(db, owner));

  std::shared_ptr<Store> store(new Store(path, std::move(db), std::move(notes)));
  TRY_VOID(store->migrate());
  return store;
}

std::string Store::library_dir() {
  auto conn = must(conn_.lock());
  std::optional<std::string> name = conn->main_file_name();
  if (!name) {
    std::fputs("durable database\n", stderr);
    std::abort();
  }
  return files::with_extension(*name, "files");
}

}  // namespace quillet::store
