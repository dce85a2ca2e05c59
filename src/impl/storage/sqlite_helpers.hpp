// What the SQLite stores share: a write as one statement in its own
// transaction (once, or once per item), and the errors of reading a column into a field.
#pragma once

#include <memory>
#include <string_view>
#include <tuple>

#include "errors/errors.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"

namespace dorvane::impl::storage {

namespace sqlite3 = impl::clients::sqlite3;

// Begins a transaction (waiting for the connection as long as it takes),
// prepares and runs the statement under dl, reads the count of changed rows
// (not checked) and commits. Anything short of the commit is rolled back.
template <class... A>
error ExecInTransaction(sqlite3::DB& db, sqlite3::Deadline dl, std::string_view sql, const A&... args) {
  auto [tx, err] = db.Begin();
  if (err) return err;
  {
    auto [st, perr] = tx.Prepare(dl, sql);
    if (perr) return perr;
    if (auto xerr = st.Exec(args...); xerr) return xerr;
    (void)st.Changes();
  }  // the statement is finalised before the commit
  return tx.Commit();
}

// The same for many rows: runs the statement once for each item, with the
// arguments that `args(item)` gives as a tuple, all in one transaction, so
// every row is written (or removed) or none is.
template <class Items, class Args>
error ExecEachInTransaction(sqlite3::DB& db, sqlite3::Deadline dl, std::string_view sql, const Items& items,
                            Args args) {
  auto [tx, err] = db.Begin();
  if (err) return err;
  {
    auto [st, perr] = tx.Prepare(dl, sql);
    if (perr) return perr;
    for (const auto& item : items) {
      auto xerr = std::apply([&st](const auto&... a) { return st.Exec(a...); }, args(item));
      if (xerr) return xerr;
    }
    (void)st.Changes();
  }  // the statement is finalised before the commit
  return tx.Commit();
}

// A column that cannot be read into its field (NULL into a text or a flag,
// a number out of range).
error ScanError(int col, std::string_view name, std::string_view problem);

// The handle a store was built on; an error instead of a crash when none.
error NoDatabase();

}  // namespace dorvane::impl::storage
