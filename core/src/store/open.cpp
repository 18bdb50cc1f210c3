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


Store::Store(std::string path, std::string library_dir, Database db, NoteMap notes)
    : path_(std::move(path)),
      library_dir_(std::move(library_dir)),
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

  std::optional<std::string> name = db.main_file_name();
  if (!name) return tl::unexpected(StoreError::invalid_data("the library is not a file"));
  std::string library_dir = files::with_extension(*name, "files");
  std::shared_ptr<Store> store(new Store(path, std::move(library_dir), std::move(db), std::move(notes)));
  TRY_VOID(store->migrate());
  return store;
}

}  // namespace quillet::store
