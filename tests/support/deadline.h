#pragma once

// A call that must return, watched: should it still not have returned when
// its deadline passes, the test program ends with the reason on standard
// output (a test may be capturing standard error) instead of hanging until
// ctest kills it without a word.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

class Deadline {
public:
    // Watches from now until destruction; `hang` says what is stuck.
    Deadline(std::chrono::milliseconds limit, std::string hang)
        : limit_(limit), hang_(std::move(hang)), watchdog_([this] { watch(); })
    {}
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            returned_ = true;
        }
        changed_.notify_one();
        watchdog_.join();
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

private:
    void watch()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (changed_.wait_for(hold, limit_, [this] { return returned_; }))
            return;
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::printf("%s.%s: %s within %lld ms\n", test ? test->test_suite_name() : "?", test ? test->name() : "?",
                    hang_.c_str(), static_cast<long long>(limit_.count()));
        std::fflush(stdout);
        _exit(1);
    }

    const std::chrono::milliseconds limit_;
    const std::string hang_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool returned_ = false;
    std::thread watchdog_;  // last: it starts once everything it reads is set
};

}  // namespace testsupport
