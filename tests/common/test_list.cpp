/*
 * Tests ORDAList, a doubly linked list whose Append returns the new node, linked through Next and
 * Previous between First and Last. Nodes are found and removed either by value or by node pointer.
 * The list destroys its own items from first to last. ORDAListIterator walks a list through More,
 * Next and a typed Value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orda_list.h"
#include "orda_string.h"

namespace {

template <typename T>
std::vector<T> Values(const ORDAList<T>& list)
{
    std::vector<T> out;
    // Follows the Next links from First, so the vector shows the list's order.
    for (auto* it = list.First(); it; it = it->Next()) out.push_back(it->value);
    return out;
}

TEST(ORDAList, AppendFindRemove)
{
    ORDAList<int> list;
    EXPECT_TRUE(list.Empty());
    auto* one = list.Append(1);
    list.Append(2);
    auto* three = list.Append(3);
    list.Append(2);
    EXPECT_EQ(list.Length(), 4);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 2}));
    EXPECT_EQ(list.First(), one);
    // In 1, 2, 3, 2 both sides reach the first 2 node, checking the back links from the tail and
    // from the middle.
    EXPECT_EQ(list.Last()->Previous()->Previous(), three->Previous());

    EXPECT_EQ(list.Find(3), three);
    EXPECT_EQ(list.Find(7), nullptr);

    // Only the first node holding 2 is removed; the later 2 stays.
    EXPECT_TRUE(list.RemoveValue(2));
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 2}));
    EXPECT_FALSE(list.RemoveValue(7));

    list.Remove(one);
    EXPECT_EQ(Values(list), (std::vector<int>{3, 2}));
    EXPECT_EQ(list.First()->Previous(), nullptr);
    list.Remove(list.Last());
    EXPECT_EQ(list.First(), list.Last());
    list.Remove(list.First());
    EXPECT_EQ(list.Length(), 0);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);

    // Once emptied, the list takes appends again with a new head and tail.
    list.Append(5);
    EXPECT_EQ(Values(list), (std::vector<int>{5}));
}

TEST(ORDAList, IteratorAndStrings)
{
    ORDAList<ORDAString> list;
    list.Append("alpha");
    list.Append("beta");
    EXPECT_NE(list.Find("beta"), nullptr);
    std::string seen;
    for (ORDAListIterator it(list); it.More(); it.Next()) seen += it.Value<ORDAString>().Beginning();
    EXPECT_EQ(seen, "alphabeta");

    ORDAList<int> empty;
    ORDAListIterator it(empty);
    EXPECT_FALSE(it.More());
    // Calling Next at the end keeps the pointer null.
    it.Next();
    EXPECT_EQ(it.ptr, nullptr);
}

// Counts destructions so that the list's ownership of its items shows.
struct Tracked {
    static std::vector<int>* log;
    int id;
    explicit Tracked(int i) : id(i) {}
    Tracked(const Tracked& o) : id(o.id) {}
    ~Tracked()
    {
        if (log) log->push_back(id);
    }
    bool operator==(const Tracked& o) const { return id == o.id; }
};
std::vector<int>* Tracked::log = nullptr;

TEST(ORDAList, DeletesItemsFirstToLast)
{
    std::vector<int> destroyed;
    {
        ORDAList<Tracked> list;
        list.Append(Tracked(1));
        list.Append(Tracked(2));
        list.Append(Tracked(3));
        // The log is set only after the appends, so temporaries destroyed while appending are not
        // recorded and only the list's own items count.
        Tracked::log = &destroyed;
    }
    Tracked::log = nullptr;
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3}));

    // A list of pointers leaves the pointed objects alone.
    int target = 42;
    {
        ORDAList<int*> pointers;
        pointers.Append(&target);
        // Clear removes the node but not the int it points to.
        pointers.Clear();
        EXPECT_EQ(pointers.Length(), 0);
    }
    EXPECT_EQ(target, 42);
}

}  // namespace
