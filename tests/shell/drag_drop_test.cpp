/*
 * Tests the two parts of drag handling. parse_uri_list turns a text/uri-list into local file
 * paths. DragTracker is a state machine keyed per drag and fed by motion, data, leave,
 * leave_confirmed and drop calls. The cases follow GTK's order, where a leave arrives before the
 * drop and only a delayed confirmation makes a leave final.
 */
#include "shell/core/drag_drop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::shell {
namespace {

using Kind = DragEvent::Kind;

TEST(ParseUriList, KeepsLocalFilePathsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
  };
  // Only file URIs with no host or with "localhost" survive. Percent escapes are decoded, and a
  // malformed escape or one decoding to NUL drops that entry. A query or fragment is cut off.
  const Case cases[] = {
      {"file:///home/u/a.jpg\r\nfile:///home/u/b.png\r\n", {"/home/u/a.jpg", "/home/u/b.png"}},
      {"file:///tmp/with%20space/%E7%85%A7%E7%89%87.jpg", {"/tmp/with space/照片.jpg"}},
      {"# a comment\r\n\r\nfile://localhost/etc/x\n", {"/etc/x"}},
      {"FILE:///upper/scheme", {"/upper/scheme"}},
      {"file:/single/slash", {"/single/slash"}},
      {"http://example.com/a.jpg\r\nfile://otherhost/a.jpg", {}},
      {"file:///bad%2", {}},
      {"file:///bad%zz", {}},
      {"file:///nul%00byte", {}},
      {"file://", {}},
      {"relative/path", {}},
      {"file:///q?x=1#frag", {"/q"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_uri_list(c.text), c.paths) << c.text;
}

TEST(DragTracker, EnterOverDropWithTheLeaveGtkSendsBeforeTheDrop) {
  DragTracker drag;
  // Motion before any data has no paths to report, so it yields no event. Its position is still
  // kept, and the Enter event built from the data carries it.
  EXPECT_FALSE(drag.motion(7, 10, 20));  // no paths yet: nothing to tell
  auto data = drag.data(7, "file:///a.jpg\r\n");
  ASSERT_TRUE(data.event);
  EXPECT_EQ(data.event->kind, Kind::Enter);
  EXPECT_EQ(data.event->paths, std::vector<std::string>{"/a.jpg"});
  EXPECT_EQ(data.event->x, 10);
  EXPECT_EQ(data.event->y, 20);
  EXPECT_FALSE(data.drop_finished);

  // A second delivery of the same drag changes nothing.
  EXPECT_FALSE(drag.data(7, "file:///other.jpg").event);

  // Over events carry the new position but no paths.
  auto over = drag.motion(7, 30, 40);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->kind, Kind::Over);
  EXPECT_TRUE(over->paths.empty());

  // The leave does not end the drag. The drop that follows still delivers the paths received at
  // enter, with the drop's own coordinates.
  drag.leave(7);  // GTK: leave, then drop
  auto drop = drag.drop(7, 31, 41);
  ASSERT_EQ(drop.outcome, DragTracker::DropOutcome::Delivered);
  EXPECT_EQ(drop.event->kind, Kind::Drop);
  EXPECT_EQ(drop.event->paths, std::vector<std::string>{"/a.jpg"});
  EXPECT_EQ(drop.event->x, 31);
  // The delayed confirmation of that leave finds the drag over.
  EXPECT_FALSE(drag.leave_confirmed(7));
}

TEST(DragTracker, ALeaveWithoutDropIsToldOnceConfirmed) {
  DragTracker drag;
  drag.motion(1, 0, 0);
  drag.data(1, "file:///a");
  drag.leave(1);
  // A confirmation under another key leaves this drag's pending leave untouched.
  EXPECT_FALSE(drag.leave_confirmed(2));  // another drag's timer
  auto leave = drag.leave_confirmed(1);
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->kind, Kind::Leave);
  EXPECT_FALSE(drag.leave_confirmed(1));

  // Coming back in after leaving counts as a new drag.
  drag.leave(3);
  // After the confirmed leave, key 1 starts over: motion yields nothing until data arrives, and
  // that data gives Enter again.
  EXPECT_FALSE(drag.motion(1, 5, 5));
  auto again = drag.data(1, "file:///b");
  ASSERT_TRUE(again.event);
  EXPECT_EQ(again.event->kind, Kind::Enter);
}

TEST(DragTracker, MotionAfterALeaveCancelsIt) {
  DragTracker drag;
  drag.motion(1, 0, 0);
  drag.data(1, "file:///a");
  drag.leave(1);
  // Motion during a pending leave reports Over and cancels the leave, so the later confirmation
  // yields nothing.
  EXPECT_TRUE(drag.motion(1, 2, 2));
  EXPECT_FALSE(drag.leave_confirmed(1));
}

TEST(DragTracker, ADropBeforeTheDataWaitsForIt) {
  DragTracker drag;
  drag.motion(4, 1, 1);
  auto drop = drag.drop(4, 8, 9);
  // A drop whose data has not arrived is held. The later data call finishes it, accepts it and
  // gives a Drop at the drop's coordinates.
  EXPECT_EQ(drop.outcome, DragTracker::DropOutcome::AwaitingData);
  EXPECT_FALSE(drop.event);
  EXPECT_TRUE(drag.awaiting_drop_data(4));
  auto data = drag.data(4, "file:///late.png");
  EXPECT_TRUE(data.drop_finished);
  EXPECT_TRUE(data.drop_accepted);
  ASSERT_TRUE(data.event);
  EXPECT_EQ(data.event->kind, Kind::Drop);  // no enter: the drop is all there is
  EXPECT_EQ(data.event->paths, std::vector<std::string>{"/late.png"});
  EXPECT_EQ(data.event->x, 8);
  EXPECT_FALSE(drag.awaiting_drop_data(4));
}

TEST(DragTracker, DragsWithoutFilesAreNotOurs) {
  DragTracker drag;
  drag.motion(5, 0, 0);
  auto data = drag.data(5, "https://example.com/");
  EXPECT_FALSE(data.event);
  EXPECT_FALSE(drag.motion(5, 1, 1));
  // Once a drag's data held no file paths, motion reports nothing and the drop is refused as
  // NotFiles.
  EXPECT_EQ(drag.drop(5, 1, 1).outcome, DragTracker::DropOutcome::NotFiles);

  drag.drop(6, 0, 0);  // awaiting
  // A held drop whose data has no file paths still finishes, but it is not accepted and nothing is
  // told to the page.
  auto late = drag.data(6, "# nothing\r\n");
  EXPECT_TRUE(late.drop_finished);
  EXPECT_FALSE(late.drop_accepted);
  EXPECT_FALSE(late.event);
}

}  // namespace
}  // namespace vantorel::shell
