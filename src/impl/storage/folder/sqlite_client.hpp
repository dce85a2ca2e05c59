// The folder store on the service's database: the watched upload folders and
// when each was last indexed.
#pragma once

#include <memory>
#include <string>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::impl::storage::folder {

namespace api = dorvane::storage::folder;

class sqliteClient final : public api::Storage {
 public:
  sqliteClient(std::shared_ptr<clients::sqlite3::DB> db, std::string bucket)
      : db_(std::move(db)), bucket_(std::move(bucket)) {}

  errors::Result<std::vector<api::Folder>> FindAll() override;
  errors::Result<std::vector<std::string>> FindPaths() override;
  errors::Result<api::Folder> FindByPath(const std::string& path) override;
  error Remove(const api::Folder& f) override;
  error RemoveAll() override;
  error ForgetIndexed() override;
  error Write(const api::Folder& f) override;

 private:
  std::shared_ptr<clients::sqlite3::DB> db_;
  std::string bucket_;  // the wiring's name for the store; the table is always "folder"
};

std::shared_ptr<api::Storage> NewSqlite3Storage(std::shared_ptr<clients::sqlite3::DB> db,
                                                  std::string bucket = "folders");

}  // namespace dorvane::impl::storage::folder
