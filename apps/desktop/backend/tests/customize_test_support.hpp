#pragma once
// A runtime on a real store folder with registered workspaces, and the rows the Customize
// commands leave in the store, as text lines a test can compare whole.

#include <string>
#include <vector>

#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/store/connection.hpp"
#include "vandrels/store/pool.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc::testing {

class CustomizeFixture : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    write_file(in("src/a.txt"), "alpha\n");
    add_workspace("ws1");
  }

  void add_workspace(const std::string& id) {
    auto made = create_workspace_with_source_mode(runtime(), id, id, in("src"), WorkspaceSourceModeDto::CopyIn);
    ASSERT_TRUE(made) << debug_form(made.error());
  }

  // Every row of the query, its columns joined by "|" (NULL as "<null>").
  std::vector<std::string> rows(const std::string& sql, const std::string& workspace_id) {
    return runtime()
        .pool()
        .run([&](store::Connection& c) -> store::StoreResult<std::vector<std::string>> {
          auto st = TRY(c.prepare(sql));
          TRYV(st.bind_text(1, workspace_id));
          std::vector<std::string> out;
          while (TRY(st.step())) {
            std::string line;
            for (int i = 0; i < st.column_count(); ++i) {
              if (i) line += "|";
              if (st.column_is_null(i)) {
                line += "<null>";
              } else if (auto text = st.column_text(i)) {
                line += *text;
              } else {
                line += std::to_string(st.column_int64(i).value_or(-1));
              }
            }
            out.push_back(line);
          }
          return out;
        })
        .value();
  }

  // The four package tables of the workspace, every column, in key order.
  std::vector<std::string> package_rows(const std::string& workspace_id = "ws1") {
    std::vector<std::string> all;
    for (const char* sql :
         {"SELECT 'installed', * FROM installed_packages WHERE workspace_id = ?1 ORDER BY package_id",
          "SELECT 'offer', * FROM package_update_offers WHERE workspace_id = ?1 ORDER BY package_id, offered_version",
          "SELECT 'skip', * FROM package_skipped_versions WHERE workspace_id = ?1 ORDER BY package_id, skipped_version",
          "SELECT 'policy', * FROM org_catalog_policies WHERE workspace_id = ?1 ORDER BY package_id"}) {
      for (auto& line : rows(sql, workspace_id)) all.push_back(std::move(line));
    }
    return all;
  }

  void exec(const std::string& sql) {
    auto done = runtime().pool().run([&](store::Connection& c) { return c.execute_script(sql); });
    ASSERT_TRUE(done) << done.error().message;
  }
};

}  // namespace vandrels::desktop::ipc::testing
