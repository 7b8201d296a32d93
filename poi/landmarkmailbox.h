#ifndef LANDMARKMAILBOX_H
#define LANDMARKMAILBOX_H

#include "poi/landmarkjob.h"

#include <deque>
#include <mutex>

// Where the store leaves its requests for its thread and the thread its results for the store.
// The lock, not the event queue, hands the implicitly shared data over; a signal only wakes the
// other side.
struct LandmarkMailbox
{
    std::mutex mutex;
    std::deque<LandmarkJob> jobs;
    std::deque<LandmarkResult> results;
};

#endif // LANDMARKMAILBOX_H
