// The runtime's lock order, checked as locks are taken in debug and
// sanitizer builds: a lock further up the order, or a second one of the
// same rank, ends the process with both names.
#include <gtest/gtest.h>

#include <string>

#include "orda_mutex.h"

namespace {

struct Case {
    ORDALockRank held;
    ORDALockRank taken;
    const char* death;  // null: allowed
};

TEST(LockOrder, AnEarlierOrEqualRankIsCaughtAsItIsTaken)
{
    if (!ORDALockOrder::Checked) GTEST_SKIP() << "lock order checks are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Case cases[] = {
        {ORDALockRank::Core, ORDALockRank::State, nullptr},
        {ORDALockRank::State, ORDALockRank::Property, nullptr},
        {ORDALockRank::Output, ORDALockRank::Fifo, nullptr},
        {ORDALockRank::Property, ORDALockRank::State, "state mutex .* taken while holding property mutex"},
        {ORDALockRank::Life, ORDALockRank::Core, "core mutex .* taken while holding life mutex"},
        {ORDALockRank::Fifo, ORDALockRank::Input, "input lock .* taken while holding FIFO lock"},
        {ORDALockRank::Input, ORDALockRank::Input, "input lock .* taken while holding input lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ORDALockOrder::RankName(c.held)) + " then " + ORDALockOrder::RankName(c.taken));
        ORDAMutex2 first(c.held);
        ORDAMutex2 second(c.taken);
        auto both = [&] {
            first.Lock();
            first.Lock();  // re-entry of an owned lock is no new lock
            second.Lock();
            second.Release();
            first.Release();
            first.Release();
        };
        if (c.death) EXPECT_DEATH(both(), c.death);
        else both();
    }
}

TEST(LockOrder, ASequentialReaderCalledByItsWriterStartsANewLevel)
{
    if (!ORDALockOrder::Checked) GTEST_SKIP() << "lock order checks are off in this build";
    ORDAMutex writerOutput(ORDALockRank::Output);
    ORDAMutex readerLife(ORDALockRank::Life);
    ORDAMutex2 readerState(ORDALockRank::State);
    writerOutput.Lock();
    {
        const ORDALockOrder::NewLevel level;
        readerLife.Lock();
        readerState.Lock();
        readerState.Release();
        readerLife.Release();
    }
    writerOutput.Release();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            writerOutput.Lock();
            readerLife.Lock();
        },
        "life mutex .* taken while holding output mutex");
}

}
