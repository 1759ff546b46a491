#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Ends the test program with a message when a step does not finish within
// its bound: a deadlock then fails the test at once instead of holding CTest
// until its own limit. The step is what lies between building the watchdog
// and its end (the end of its scope, or finish()).
//
//     {
//         Watchdog watchdog("stopping the sync thread", 60);
//         thread.stop(false);
//     }
class Watchdog
{
public:
    Watchdog(std::string step, int seconds)
        : step(std::move(step)),
          worker([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex);
              if (done.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished; }))
                  return;
              std::fprintf(stderr, "FAIL! Watchdog: \"%s\" did not finish within %d s (a deadlock?)\n",
                           this->step.c_str(), seconds);
              std::fflush(stderr);
              std::_Exit(3);
          })
    {
    }
    ~Watchdog() { finish(); }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        if (worker.joinable())
            worker.join();
    }

private:
    std::string step;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread worker;   // last: starts once the members above exist
};
