// The one active/context/next rule shared by the player and the export, under
// both of their settings.
#include "model/work_tracker.h"

#include <gtest/gtest.h>

#include <memory>

namespace tactline {
namespace {

Work work(const char* title, double start_s, double duration_s, bool overlapped = false) {
    Work w;
    w.work_title = title;
    w.start_time_s = start_s;
    w.duration_seconds = duration_s;
    w.is_overlapped = overlapped;
    return w;
}

const char* title_of(const Work* w) { return w ? w->work_title.c_str() : "-"; }

struct Step {
    double t;
    const char* active;
    const char* context;
    const char* next;
};

struct RuleCase {
    const char* name;
    WorkTrackingRule rule;
    std::vector<Step> steps;
};

// "a" from 2 to 10 s, "b" from 20 to 30 s, "c" from 30 s: the rules differ at
// a work's exact end and in the tail.
TEST(WorkTracker, FollowsWorksInTimeUnderEachRule) {
    const std::vector<Work> works = {work("a", 2.0, 8.0), work("b", 20.0, 10.0),
                                     work("c", 30.0, 5.0)};
    std::vector<const Work*> refs;
    for (const Work& w : works) refs.push_back(&w);
    const RuleCase cases[] = {
        {"player",
         {0.5, false},
         {{0.0, "-", "-", "a"},
          {2.0, "a", "a", "b"},
          {9.99, "a", "a", "b"},
          {10.0, "-", "a", "b"},
          {10.49, "-", "a", "b"},
          {10.5, "-", "-", "b"},
          {20.0, "b", "b", "c"},
          {30.0, "c", "c", "-"}}},
        {"export",
         {4.5, true},
         {{0.0, "-", "-", "a"},
          {10.0, "a", "a", "b"},
          {10.01, "-", "a", "b"},
          {14.49, "-", "a", "b"},
          {14.5, "-", "-", "b"},
          {30.0, "c", "c", "-"}}},
    };
    for (const RuleCase& c : cases) {
        WorkTracker<const Work*> tracker(c.rule);
        for (const Step& s : c.steps) {
            tracker.update_active(refs, s.t);
            EXPECT_STREQ(title_of(tracker.active()), s.active) << c.name << " at " << s.t;
            EXPECT_STREQ(title_of(tracker.context(s.t)), s.context) << c.name << " at " << s.t;
            EXPECT_STREQ(title_of(next_work_after(refs, s.t)), s.next) << c.name << " at " << s.t;
        }
    }
}

TEST(WorkTracker, ReportsAReplacementOnlyWhenTheWorkChangesOrWhenForced) {
    const std::vector<Work> works = {work("a", 0.0, 10.0)};
    const std::vector<const Work*> refs = {&works[0]};
    WorkTracker<const Work*> tracker({0.5, false});
    EXPECT_TRUE(tracker.update_active(refs, 1.0));
    EXPECT_FALSE(tracker.update_active(refs, 2.0));
    EXPECT_TRUE(tracker.update_active(refs, 3.0, true));
    EXPECT_EQ(tracker.last_active(), &works[0]);  // forced: the work replaced itself
}

TEST(WorkTracker, AnOverlappedWorkIsNeverTheContextButItsPredecessorLingers) {
    const std::vector<Work> works = {work("a", 0.0, 5.0), work("b", 5.0, 10.0, true)};
    const std::vector<const Work*> refs = {&works[0], &works[1]};
    WorkTracker<const Work*> tracker({0.5, false});
    tracker.update_active(refs, 1.0);
    tracker.update_active(refs, 5.2);
    EXPECT_STREQ(title_of(tracker.active()), "b");
    EXPECT_STREQ(title_of(tracker.context(5.2)), "a");
    EXPECT_STREQ(title_of(tracker.context(5.6)), "-");
    EXPECT_STREQ(title_of(tracker.context(5.3)), "-");  // forgotten, even if time runs back
}

TEST(WorkTracker, KeepsAReplacedBeatmapsWorkAliveThroughSharedHandles) {
    auto old_list = std::make_unique<std::vector<std::shared_ptr<const Work>>>();
    old_list->push_back(std::make_shared<const Work>(work("old", 0.0, 4.0)));
    WorkTracker<std::shared_ptr<const Work>> tracker({0.5, false});
    tracker.update_active(*old_list, 1.0);
    old_list.reset();
    const std::vector<std::shared_ptr<const Work>> empty;
    EXPECT_TRUE(tracker.update_active(empty, 1.0));  // an emptied beatmap has no active work
    EXPECT_EQ(tracker.context(1.0)->work_title, "old");
    // The player forgets it at once: a paused picture must not keep drawing
    // a cue the new beatmap has moved or removed.
    tracker.forget_last_active();
    EXPECT_EQ(tracker.context(1.0), nullptr);
}

}  // namespace
}  // namespace tactline
