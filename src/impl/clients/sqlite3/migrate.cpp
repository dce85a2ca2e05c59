/*
 * Turns a list of step names into a version-ordered map, then brings a database forward through it
 * one step at a time. Creation parses the names and prepares the bookkeeping table. A migration
 * reads that table's row, then for each missing step commits a dirty mark, runs the step's text
 * and commits a clean mark. The row is thus the only progress kept between runs, and a step that
 * fails leaves it dirty, which blocks later migrations.
 */
#include "impl/clients/sqlite3/migrate.hpp"

#include <charconv>

namespace dorvane::impl::clients::sqlite3 {

const error ErrNoChange = errors::New("no change");

namespace {

// Table names are ours, never outside input; quoting keeps them identifiers.
std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    // An embedded quote is doubled, so a"b becomes "a""b".
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test must come first: the unsigned subtraction would wrap for a short name.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

errors::Result<std::unique_ptr<Migrator>> Migrator::New(std::shared_ptr<DB> db, MigrationSource source,
                                                        std::string table) {
  if (!db) return {{}, errors::New("database is nil")};
  std::map<uint64_t, std::string> steps;
  for (const auto& name : source.names) {
    auto us = name.find('_');
    if (us == std::string::npos || us == 0 || !endsWith(name, ".up.sql")) continue;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(name.data(), name.data() + us, v);
    // The whole prefix must be digits that fit 64 bits: "12a_x.up.sql" stops at the "a" and is
    // refused. Leading zeros do not count, so "01_" and "1_" collide as duplicates below.
    if (ec != std::errc() || p != name.data() + us) return {{}, errors::Errorf("can't parse file name %s", name)};
    if (steps.count(v)) return {{}, errors::Errorf("duplicate migration file: %s", name)};
    steps[v] = name;
  }
  if (auto err = db->Ping(); err) return {{}, err};
  std::string q = quoteIdent(table);
  std::string ddl = "CREATE TABLE IF NOT EXISTS " + q + " (version uint64,dirty bool);\n" +
                    "CREATE UNIQUE INDEX IF NOT EXISTS version_unique ON " + q + " (version);";
  if (auto err = db->ExecScript(kNoDeadline, ddl); err) return {{}, err};
  return {std::unique_ptr<Migrator>(new Migrator(std::move(db), std::move(steps), std::move(source.asset),
                                                 std::move(table))),
          {}};
}

errors::Result<MigrationVersion> Migrator::Version() {
  auto rows = db_->Query(kNoDeadline, "SELECT version, dirty FROM " + quoteIdent(table_) + " LIMIT 1");
  MigrationVersion out;
  if (rows.Next()) {
    out.present = true;
    out.version = static_cast<uint64_t>(rows.Int64(0));
    // Written as the text 'true'/'false'; a number from another writer is read too.
    std::string d = rows.Text(1);
    out.dirty = d == "true" || d == "TRUE" || d == "True" || d == "t" || d == "T" || d == "1";
  }
  // Next() returns false both for an empty table and for a failed read; only this check tells them
  // apart.
  if (auto err = rows.Err(); err) return {{}, err};
  return {out, {}};
}

error Migrator::setVersion(uint64_t version, bool dirty) {
  auto [tx, err] = db_->Begin();
  if (err) return err;
  std::string q = quoteIdent(table_);
  // Delete and insert share one transaction, so the table keeps a single row, as the LIMIT 1 in
  // Version() expects. An early return rolls both back.
  if (auto e = tx.Exec(kNoDeadline, "DELETE FROM " + q); e) return e;
  if (auto e = tx.Exec(kNoDeadline, "INSERT INTO " + q + " (version, dirty) VALUES (?, ?)",
                       static_cast<int64_t>(version), dirty ? "true" : "false");
      e) {
    return e;
  }
  return tx.Commit();
}

error Migrator::run(const std::string& name) {
  auto [text, err] = asset_(name);
  if (err) return err;
  auto [tx, berr] = db_->Begin();
  if (berr) return berr;
  // The step already runs inside a transaction, so its text must not contain BEGIN or COMMIT.
  if (auto e = tx.ExecScript(kNoDeadline, text); e) return errors::Errorf("migration failed in step %s: %v", name, e);
  return tx.Commit();
}

error Migrator::Migrate(uint64_t target) {
  auto [cur, err] = Version();
  if (err) return err;
  if (cur.dirty) return errors::Errorf("Dirty database version %d. Fix and force version.", cur.version);
  if (!steps_.count(target)) return errors::Errorf("no migration found for version %d", target);
  if (cur.present && cur.version == target) return ErrNoChange;
  // There are no backward steps.
  if (cur.present && cur.version > target) return errors::Errorf("no migration found for version %d", cur.version);
  for (auto it = steps_.begin(); it != steps_.end() && it->first <= target; ++it) {
    // With steps 1, 2, 3, the row at 1 and target 3, step 1 is skipped and 2 and 3 run.
    if (cur.present && it->first <= cur.version) continue;
    if (auto e = setVersion(it->first, true); e) return e;
    if (auto e = run(it->second); e) return e;
    if (auto e = setVersion(it->first, false); e) return e;
  }
  return {};
}

}  // namespace dorvane::impl::clients::sqlite3
