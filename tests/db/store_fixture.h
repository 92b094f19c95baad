// A temporary folder with a fresh database file for store tests, and small
// helpers to look at what the store wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/notes.h"
#include "db/sqlite.h"

namespace penwick::testing {

// Owns a uniquely named temporary folder for the lifetime of one test and removes it, with
// everything in it, on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "penwick-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
    // std::string buffer; it returns null when it fails.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    // Restores owner permissions first so that removal still works after a test has locked the
    // folder down; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
 protected:
  // The "data" subfolder is not created here, so whatever opens this path first meets a missing
  // folder.
  std::filesystem::path db_path() const { return dir_.path() / "data" / "penwick.sqlite"; }

  // Each call goes through the store's open path, migrations included, and throws instead of
  // returning the error.
  db::Connection open() {
    auto conn = db::open_database(db_path());
    if (!conn) throw std::runtime_error(conn.error());
    return std::move(*conn);
  }

  // Every row of a query, each row's columns joined with "|" (NULL as "∅").
  // Goes through the store's open (and its migrations) unless `raw`.
  std::vector<std::string> rows(const std::string& sql, bool raw = false) {
    // A default connection that one of the two branches below fills in.
    db::Connection conn;
    if (raw) {
      sqlite3* handle = nullptr;
      sqlite3_open(db_path().c_str(), &handle);
      conn = db::Connection(handle);
    } else {
      conn = open();
    }
    auto statement = db::Statement::prepare(conn, sql, "");
    if (!statement) throw std::runtime_error(statement.error());
    std::vector<std::string> out;
    while (statement->step() == db::Step::Row) {
      std::string row;
      // The column count is read for each row from the prepared statement.
      int columns = sqlite3_column_count(statement->handle());
      for (int i = 0; i < columns; ++i) {
        if (i > 0) row += "|";
        row += statement->is_null(i) ? "∅" : statement->text(i);
      }
      out.push_back(row);
    }
    return out;
  }

  std::string scalar(const std::string& sql, bool raw = false) {
    auto all = rows(sql, raw);
    // Gives "<no row>" for an empty result, otherwise only the first row; for example, a COUNT
    // query gives "0" or "1".
    return all.empty() ? "<no row>" : all.front();
  }

  void exec(const std::string& sql) {
    // Opens a new connection for every statement, so each write goes through the normal open path.
    db::Connection conn = open();
    Status s = conn.exec(sql.c_str(), "");
    if (!s) throw std::runtime_error(s.error());
  }

  db::NoteRecord create(const std::string& title, const std::string& content, const std::string& language = "") {
    auto note = db::create_note(db_path(), {title, content, language});
    if (!note) throw std::runtime_error(note.error());
    return *note;
  }

  // A readable image of everything the store keeps, for before/after checks.
  std::vector<std::string> snapshot() {
    std::vector<std::string> all;
    // Each query has a fixed ORDER BY, so two snapshots of the same data compare equal line by
    // line.
    for (const char* sql : {"SELECT * FROM notes ORDER BY id", "SELECT * FROM collections ORDER BY id",
                            "SELECT * FROM note_collection_links ORDER BY note_id, collection_id",
                            "SELECT * FROM tags ORDER BY id", "SELECT * FROM note_tags ORDER BY note_id, tag_id",
                            "SELECT note_id, title, content_plain FROM notes_fts ORDER BY note_id"}) {
      for (auto& row : rows(sql)) all.push_back(row);
    }
    return all;
  }

  // Created anew for each test, so no two tests share a database file.
  TempDir dir_;
};

}  // namespace penwick::testing
