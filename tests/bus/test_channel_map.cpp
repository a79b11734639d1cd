// The process-wide table of blocks per selected channel.
#include <gtest/gtest.h>

#include "bus/vt_channel_map.h"

namespace {

using Names = VtChannelMap::BlockNames;

// Shortens lookups to the block names recorded under one model, IP and channel key.
Names Get(const char* model, const char* ip, const char* channel)
{
    return VtChannelMap::GetBlockNames(model, ip, channel);
}

TEST(ChannelMap, NamesAreUniqueInInsertionOrder)
{
    VtChannelMap::InsertBlockName("A", "VtCanMonitoring", "127.0.0.1", "CAN1");
    // Inserting the same name under the same key a second time must leave one entry, so ToString
    // still gives "A".
    VtChannelMap::InsertBlockName("A", "VtCanMonitoring", "127.0.0.1", "CAN1");
    EXPECT_EQ(VtChannelMap::ToString(Get("VtCanMonitoring", "127.0.0.1", "CAN1")), "A");
    // A new name goes after those already there, and ToString joins them with commas, giving
    // "A,B".
    VtChannelMap::InsertBlockName("B", "VtCanMonitoring", "127.0.0.1", "CAN1");
    EXPECT_EQ(VtChannelMap::ToString(Get("VtCanMonitoring", "127.0.0.1", "CAN1")), "A,B");

    // The table is process-wide, so each test removes what it inserted and leaves the key empty
    // for later tests.
    VtChannelMap::RemoveBlockName("A", "VtCanMonitoring", "127.0.0.1", "CAN1");
    VtChannelMap::RemoveBlockName("B", "VtCanMonitoring", "127.0.0.1", "CAN1");
    EXPECT_TRUE(Get("VtCanMonitoring", "127.0.0.1", "CAN1").empty());
}

TEST(ChannelMap, RemovingWhatIsAbsentChangesNothing)
{
    VtChannelMap::InsertBlockName("A", "VtCanInject", "10.0.0.1", "CAN2");
    // Neither a name absent from the key nor a present name under another channel (CAN9) may
    // remove "A".
    VtChannelMap::RemoveBlockName("Z", "VtCanInject", "10.0.0.1", "CAN2");
    VtChannelMap::RemoveBlockName("A", "VtCanInject", "10.0.0.1", "CAN9");
    EXPECT_EQ(VtChannelMap::ToString(Get("VtCanInject", "10.0.0.1", "CAN2")), "A");
    VtChannelMap::RemoveBlockName("A", "VtCanInject", "10.0.0.1", "CAN2");
    EXPECT_TRUE(Get("VtCanInject", "10.0.0.1", "CAN2").empty());
}

TEST(ChannelMap, CustomChannelsAreNeverRecorded)
{
    // Names under this channel are dropped on insertion, so two inserts leave the lookup empty and
    // nothing needs removing.
    VtChannelMap::InsertBlockName("A", "VtCanMonitoring", "127.0.0.1", "Custom channel");
    VtChannelMap::InsertBlockName("B", "VtCanMonitoring", "127.0.0.1", "Custom channel");
    EXPECT_TRUE(Get("VtCanMonitoring", "127.0.0.1", "Custom channel").empty());
}

TEST(ChannelMap, ModelAndIpArePartOfTheKey)
{
    VtChannelMap::InsertBlockName("Mon", "VtCanMonitoring", "127.0.0.1", "CAN3");
    // Inj differs from Mon only in model and Other only in IP, yet each lookup must return just
    // its own name.
    VtChannelMap::InsertBlockName("Inj", "VtCanInject", "127.0.0.1", "CAN3");
    VtChannelMap::InsertBlockName("Other", "VtCanMonitoring", "127.0.0.2", "CAN3");
    EXPECT_EQ(VtChannelMap::ToString(Get("VtCanMonitoring", "127.0.0.1", "CAN3")), "Mon");
    EXPECT_EQ(VtChannelMap::ToString(Get("VtCanInject", "127.0.0.1", "CAN3")), "Inj");
    VtChannelMap::RemoveBlockName("Mon", "VtCanMonitoring", "127.0.0.1", "CAN3");
    VtChannelMap::RemoveBlockName("Inj", "VtCanInject", "127.0.0.1", "CAN3");
    VtChannelMap::RemoveBlockName("Other", "VtCanMonitoring", "127.0.0.2", "CAN3");
}

// An empty list turns into an empty string, with no separator.
TEST(ChannelMap, ToStringOfNothingIsEmpty) { EXPECT_EQ(VtChannelMap::ToString({}), ""); }

}
