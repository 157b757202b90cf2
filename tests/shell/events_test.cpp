/*
 * Covers what carries events into the page. EventRegistry holds listeners by event name and
 * target, and event_delivery_script builds the JavaScript that calls them. The file also tests
 * json_text, bridge_script, is_own_page and ReplyGate. The registry's ids are passed back to the
 * page inside each delivered event, and the gate decides whether a reply still belongs to the
 * current page.
 */
#include "shell/core/events.hpp"

#include <gtest/gtest.h>

#include "shell/core/bridge_script.hpp"
#include "shell/core/origin.hpp"
#include "shell/core/reply_gate.hpp"

namespace vantorel::shell {
namespace {

std::vector<std::uint32_t> ids(const std::vector<Listener>& listeners) {
  std::vector<std::uint32_t> out;
  out.reserve(listeners.size());
  for (const Listener& l : listeners) out.push_back(l.id);
  return out;
}

TEST(EventRegistry, WindowEventsReachListenersOfThatWindowOrAnyTarget) {
  EventRegistry events;
  // Each listen returns a fresh id. The third argument is the handler number that the script later
  // passes to runCallback.
  const auto main = events.listen("vantorel://drag-drop", {"WebviewWindow", "main"}, 11);
  const auto other = events.listen("vantorel://drag-drop", {"WebviewWindow", "other"}, 12);
  const auto any = events.listen("vantorel://drag-drop", {"Any", ""}, 13);
  const auto enter = events.listen("vantorel://drag-enter", {"WebviewWindow", "main"}, 14);
  EXPECT_NE(main, other);

  // for_window keeps listeners targeted at that window label or at "Any", in the order they were
  // added; for_all keeps every listener of the event.
  EXPECT_EQ(ids(events.for_window("vantorel://drag-drop", "main")), (std::vector{main, any}));
  EXPECT_EQ(ids(events.for_all("vantorel://drag-drop")), (std::vector{main, other, any}));
  EXPECT_EQ(ids(events.for_window("vantorel://drag-enter", "main")), (std::vector{enter}));

  // unlisten needs both the event name and the id, so an id given under a different event removes
  // nothing.
  events.unlisten("vantorel://drag-enter", main);  // wrong event: kept
  events.unlisten("vantorel://drag-drop", main);
  EXPECT_EQ(ids(events.for_window("vantorel://drag-drop", "main")), (std::vector{any}));

  events.clear();
  EXPECT_TRUE(events.for_all("vantorel://drag-drop").empty());
  // clear removes the listeners but does not reset the id counter.
  EXPECT_GT(events.listen("x", {}, 1), enter);  // ids are not reused
}

TEST(EventDeliveryScript, CallsEachHandlerWithEventIdAndPayload) {
  EventRegistry events;
  // A handler number above the signed 32-bit range must still be written out as the exact unsigned
  // number.
  const auto a = events.listen("e", {}, 4000000000u);
  events.listen("e", {}, 7);
  // The payload path holds quotes, a newline and a closing script tag; the expected text shows
  // them JSON-escaped inside the call.
  const std::string script = event_delivery_script(events.for_all("e"), "e", {{"paths", {"/a \"quoted\"\n</script>"}}});
  EXPECT_NE(script.find("runCallback(4000000000, {\"event\":\"e\",\"id\":" + std::to_string(a) +
                        R"(,"payload":{"paths":["/a \"quoted\"\n</script>"]}})"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("runCallback(7, "), std::string::npos);
  // One failing callback does not stop the others.
  EXPECT_NE(script.find("try {"), std::string::npos);
}

TEST(JsonText, ReplacesInvalidUtf8InsteadOfFailing) {
  // The invalid 0xFF byte becomes U+FFFD in the output instead of raising an error.
  EXPECT_EQ(json_text(nlohmann::json("a\xff"
                                     "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(BridgeScript, DefinesTheInternalsWithTheLabels) {
  const std::string script = bridge_script("main", "main");
  for (const char* part : {"__VANTOREL_INTERNALS__", "transformCallback", "unregisterCallback", "runCallback", "ipc",
                           "currentWindow", "currentWebview", "windowLabel", "messageHandlers", "\"vantorel\""}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  // The label is JSON-quoted before it goes into the script, so a quote in it cannot end the
  // string.
  EXPECT_NE(bridge_script("a\"b", "c").find(R"(label: "a\"b")"), std::string::npos);
}

TEST(Origin, OnlyTheProgramsOwnPagesAreLocal) {
  for (const char* uri : {"vantorel://localhost", "vantorel://localhost/", "vantorel://localhost/index.html?x#y"}) {
    EXPECT_TRUE(is_own_page(uri)) << uri;
  }
  // Near matches must fail: a longer host, a port, a single slash, another scheme, or the own-page
  // prefix appearing inside another URI.
  for (const char* uri : {"vantorel://localhost.evil.example/", "vantorel://localhost:8080/", "vantorel://localhostx/",
                          "vantorel://other/", "vantorel:/localhost/", "https://localhost/", "about:blank", "",
                          "data:text/html,vantorel://localhost/"}) {
    EXPECT_FALSE(is_own_page(uri)) << uri;
  }
}

TEST(ReplyGate, DropsRepliesOfAReplacedPage) {
  ReplyGate gate;
  const auto first = gate.issue();
  EXPECT_TRUE(gate.admits(first));
  // After page_replaced, tokens issued earlier are refused and only newly issued ones pass.
  gate.page_replaced();
  const auto second = gate.issue();
  EXPECT_FALSE(gate.admits(first));
  EXPECT_TRUE(gate.admits(second));
}

}  // namespace
}  // namespace vantorel::shell
