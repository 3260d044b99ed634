/*
 * Tests that a Responder answers once under concurrent answers, that App state is found by type,
 * that emit reaches every target despite a throwing one, and the event name rules.
 */
#include "vandrels/webview/app.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vandrels::webview {
namespace {

TEST(Responder, AnswersExactlyOnceEvenWhenRacing) {
  std::atomic<int> answers{0};
  Responder r([&](bool, base::Json) { ++answers; });
  std::vector<std::thread> threads;
  // Eight threads race: odd indexes resolve and even ones reject, and only one of them may reach
  // the callback.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { i % 2 ? r.resolve(base::Json(i)) : r.reject(base::Json("x")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(r.answered());
}

TEST(App, StateByType) {
  auto app = App::create();
  // The test expects nullptr for a type that was never managed, and managing an int does not make
  // a std::string available.
  EXPECT_EQ(app->state<int>(), nullptr);
  app->manage(std::make_shared<int>(7));
  ASSERT_NE(app->state<int>(), nullptr);
  EXPECT_EQ(*app->state<int>(), 7);
  EXPECT_EQ(app->state<std::string>(), nullptr);
}

TEST(App, EmitReachesEveryTargetDespiteAFailingOne) {
  auto app = App::create();
  std::vector<std::string> seen;
  app->add_target([&](std::string_view e, const base::Json&) { seen.push_back("a:" + std::string(e)); });
  auto bad = app->add_target([](std::string_view, const base::Json&) { throw std::runtime_error("window gone"); });
  app->add_target([&](std::string_view e, const base::Json& p) { seen.push_back("b:" + std::string(e) + base::to_text(p)); });
  EXPECT_TRUE(app->emit("workspaceRuntimeEvent", base::Json(1)));
  // The throwing target is skipped, and the other two run in the order they were added.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:workspaceRuntimeEvent", "b:workspaceRuntimeEvent1"}));
  app->remove_target(bad);
  // An invalid name returns false before any target runs, so seen keeps two entries.
  EXPECT_FALSE(app->emit("bad name", base::Json()));
  EXPECT_EQ(seen.size(), 2u);
}

TEST(EventName, Rules) {
  for (const char* ok : {"workspaceRuntimeEvent", "menu:open-settings", "updater:check-result", "a/b_c"})
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  // "ä" fails because its UTF-8 bytes are not ASCII.
  for (const char* bad : {"", "a b", "a.b", "ä"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace vandrels::webview
