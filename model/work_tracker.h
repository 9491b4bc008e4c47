#pragma once
// Which work is active, which one the overlays follow (the context work) and
// which comes next: one rule for the player and the export. They differ only
// in how long a finished work stays the context and in whether the instant a
// work ends still belongs to it.
#include <vector>

#include "model/beatmap.h"

namespace tactline {

struct WorkTrackingRule {
    // How long after its end the last active work stays the context.
    double context_tail_s = 0.5;
    // Whether a work is still active at exactly its end.
    bool active_at_end = false;
};

// WorkRef is `const Work*` or `std::shared_ptr<const Work>` (the player keeps
// a replaced beatmap's last work alive through it). Work lists must be sorted
// by start time.
template <class WorkRef>
class WorkTracker {
public:
    explicit WorkTracker(WorkTrackingRule rule) : rule_(rule) {}

    // The active work at `t`: the last work starting at or before it, unless
    // `t` is past its end. Returns true when the active work was replaced
    // (always when forced); the old one is then the last active work.
    bool update_active(const std::vector<WorkRef>& works, double t, bool force = false) {
        WorkRef candidate{};
        for (const WorkRef& work : works) {
            if (work->start_time_s > t) break;
            candidate = work;
        }
        if (candidate && _is_over(*candidate, t)) candidate = WorkRef{};
        if (candidate == active_ && !force) return false;
        last_active_ = active_;
        active_ = candidate;
        return true;
    }

    // The work the overlays follow at `t`: the active work unless it is
    // overlapped, else the last active work until its tail is over (then it is
    // forgotten for good).
    WorkRef context(double t) {
        if (active_ && !active_->is_overlapped) return active_;
        if (last_active_) {
            if (t < last_active_->end_time_s() + rule_.context_tail_s) return last_active_;
            last_active_ = WorkRef{};
        }
        return WorkRef{};
    }

    // The last active work draws nothing more (its beatmap was replaced).
    void forget_last_active() { last_active_ = WorkRef{}; }

    const WorkRef& active() const { return active_; }
    const WorkRef& last_active() const { return last_active_; }

private:
    bool _is_over(const Work& work, double t) const {
        return rule_.active_at_end ? t > work.end_time_s() : t >= work.end_time_s();
    }

    WorkTrackingRule rule_;
    WorkRef active_{};
    WorkRef last_active_{};
};

// The first work starting strictly after `t`, or none.
template <class WorkRef>
WorkRef next_work_after(const std::vector<WorkRef>& works, double t) {
    for (const WorkRef& work : works) {
        if (work->start_time_s > t) return work;
    }
    return WorkRef{};
}

}  // namespace tactline
