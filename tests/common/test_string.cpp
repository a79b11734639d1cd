/*
 * Exercises ORDAString mostly through its public fields (str, buf, res, tpos) as well as its
 * methods. The capacity cases pin down the storage rule. Text shorter than 40 bytes lives in the
 * inline buf with res 40. Longer text moves to the heap, and appending reallocates only when the
 * terminator would no longer fit. The remaining tests cover construction from null, reserved and
 * sized forms, copying, assignment from the string's own bytes, and concatenation in both operand
 * orders. They also cover length-aware comparison, bounds-checked indexing that throws a C string,
 * FindStr and Split.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orda_string.h"

namespace {

// Builds a test text of n copies of c; n is assumed non-negative by the cast.
std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Worked values: 0 and 39 bytes fit the inline 40-byte buffer with their terminator, 40 needs 80,
// 79 and 80 need 120, 119 needs 160 and 200 needs 240; CapacityFor must agree with what
// construction allocates.
TEST(ORDAString, CapacityRule)
{
    struct Case {
        int n;
        int res;
    };
    for (Case c :
         {Case{0, 40}, Case{39, 40}, Case{40, 80}, Case{79, 120}, Case{80, 120}, Case{119, 160}, Case{200, 240}}) {
        ORDAString s(Repeat('x', c.n).c_str());
        EXPECT_EQ(s.Length(), c.n);
        EXPECT_EQ(s.res, c.res) << "n=" << c.n;
        // Only the smallest capacity uses the inline buffer, so str points at buf exactly when res
        // is 40.
        EXPECT_EQ(s.str == s.buf, c.res == 40) << "n=" << c.n;
        EXPECT_EQ(s.str[c.n], 0);
        EXPECT_EQ(ORDAString::CapacityFor(c.n), c.res);
    }
}

TEST(ORDAString, AppendGrowsOnlyWhenReachingTheBuffer)
{
    // 39 characters plus the terminator fill the inline buffer exactly, so the next character
    // forces a move to the heap.
    ORDAString s(Repeat('a', 39).c_str());
    ASSERT_EQ(s.str, s.buf);
    s += 'b';
    EXPECT_EQ(s.Length(), 40);
    EXPECT_EQ(s.res, 80);
    EXPECT_NE(s.str, s.buf);
    EXPECT_EQ(std::string(s.Beginning()), Repeat('a', 39) + "b");

    // Stays in the same heap buffer up to 79 bytes.
    const char* heap = s.str;
    // 79 characters plus the terminator fill the 80-byte heap block exactly, so the pointer must
    // not change even though CapacityFor(79) is 120.
    s += Repeat('c', 39).c_str();
    EXPECT_EQ(s.Length(), 79);
    EXPECT_EQ(s.str, heap);
    // The 80th character needs 81 bytes, which no longer fits in 80, so the buffer grows to 120.
    s += 'd';
    EXPECT_EQ(s.res, 120);
    EXPECT_EQ(std::string(s.Beginning()), Repeat('a', 39) + "b" + Repeat('c', 39) + "d");

    // Appending a null pointer adds nothing and leaves the length at 80.
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s.Length(), 80);
}

// Each append doubles the text, 10 to 20 to 40 to 80 to 160. The steps to 40, 80 and 160
// reallocate while the source still points into the old buffer, so the source must be read before
// that buffer is released.
TEST(ORDAString, AppendOfItsOwnContent)
{
    ORDAString s("abcdefghij");
    for (int i = 0; i < 4; ++i) s += s.Beginning();
    EXPECT_EQ(s.Length(), 160);
    std::string want = "abcdefghij";
    for (int i = 0; i < 4; ++i) want += want;
    EXPECT_EQ(std::string(s.Beginning()), want);
    // Appending the string to itself follows the same path through the ORDAString overload, giving
    // 320.
    s += s;
    EXPECT_EQ(s.Length(), 320);
}

TEST(ORDAString, Construction)
{
    ORDAString null(static_cast<const char*>(nullptr));
    EXPECT_EQ(null.Length(), 0);
    EXPECT_STREQ(null.Beginning(), "");

    // The (size, false) form reserves space for 100 characters but keeps the length 0; the
    // capacity is 120, as for 100-byte text.
    ORDAString reserved(100, false);
    EXPECT_EQ(reserved.Length(), 0);
    EXPECT_EQ(reserved.res, 120);
    EXPECT_STREQ(reserved, "");

    // The (size, true) form sets the length to 5 and places the terminator at index 5; the caller
    // then fills the bytes through str.
    ORDAString sized(5, true);
    EXPECT_EQ(sized.Length(), 5);
    EXPECT_EQ(sized[5], 0);
    std::memcpy(sized.str, "hello", 5);
    EXPECT_TRUE(sized == "hello");

    // A negative size is treated as zero, leaving an empty string in the inline buffer.
    ORDAString negative(-7, true);
    EXPECT_EQ(negative.Length(), 0);
    EXPECT_EQ(negative.res, 40);
}

TEST(ORDAString, CopyAndAssignment)
{
    ORDAString a(Repeat('q', 90).c_str());
    a.tpos = 7;
    // Copy construction carries the tpos cursor and the text, but into storage of its own.
    ORDAString b(a);
    EXPECT_EQ(b.tpos, 7);
    EXPECT_TRUE(b == a);
    EXPECT_NE(b.str, a.str);

    ORDAString c("short");
    // Assigning a 90-character string into a short one takes the source's cursor and grows to its
    // capacity of 120.
    c = a;
    EXPECT_EQ(c.tpos, 7);
    EXPECT_EQ(c.res, 120);
    EXPECT_TRUE(c == a);

    // Self-assignment must leave the text intact rather than free it before copying.
    c = c;
    EXPECT_TRUE(c == a);

    // Assigning text resets the cursor and sizes the buffer for the new text.
    c = "tiny";
    EXPECT_EQ(c.tpos, 0);
    EXPECT_EQ(c.res, 40);
    EXPECT_EQ(c.str, c.buf);
    EXPECT_TRUE(c == "tiny");

    c = static_cast<const char*>(nullptr);
    EXPECT_EQ(c.Length(), 0);

    // Text taken from the string itself.
    ORDAString d(Repeat('z', 50).c_str());
    // The source is the last 5 bytes of the heap buffer being replaced; the result moves back to
    // the inline buffer.
    d = d.Beginning() + 45;
    EXPECT_TRUE(d == "zzzzz");
    ORDAString e("0123456789");
    // The source overlaps the inline destination it is copied into, shifted by 3 bytes.
    e = e.Beginning() + 3;
    EXPECT_TRUE(e == "3456789");
}

TEST(ORDAString, Concatenation)
{
    ORDAString a("ab");
    ORDAString b(Repeat('c', 40).c_str());
    // 2 + 40 = 42 characters need the 80-byte heap capacity.
    ORDAString ab = a + b;
    EXPECT_EQ(ab.Length(), 42);
    EXPECT_EQ(ab.res, 80);
    EXPECT_EQ(std::string(ab.Beginning()), "ab" + Repeat('c', 40));
    EXPECT_TRUE(a + "cd" == "abcd");
    EXPECT_TRUE("xy" + a == "xyab");
    // A null pointer on either side of + acts as empty text.
    EXPECT_TRUE(a + static_cast<const char*>(nullptr) == "ab");
    EXPECT_TRUE(static_cast<const char*>(nullptr) + a == "ab");
    EXPECT_TRUE(a + 'c' == "abc");
    EXPECT_TRUE('z' + a == "zab");
}

TEST(ORDAString, ComparisonWithText)
{
    ORDAString empty;
    ORDAString ab("ab");
    ORDAString abc("abc");
    // A null pointer compares equal only to an empty string.
    EXPECT_TRUE(empty == nullptr);
    EXPECT_FALSE(ab == nullptr);
    EXPECT_TRUE(ab != nullptr);
    EXPECT_FALSE(ab == "abc");
    EXPECT_FALSE(abc == "ab");
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE(empty == "");
    EXPECT_FALSE(empty == "a");

    // An embedded zero byte is content, not an end.
    ORDAString zero(3, true);
    std::memcpy(zero.str, "a\0b", 3);
    // The comparison counts all 3 bytes, so a C string that stops at the embedded zero does not
    // match.
    EXPECT_FALSE(zero == "a");
    // The strings differ at byte 1, a zero against a space.
    EXPECT_FALSE(zero == "a b");
}

TEST(ORDAString, ComparisonWithString)
{
    ORDAString zero1(3, true), zero2(3, true);
    std::memcpy(zero1.str, "a\0b", 3);
    std::memcpy(zero2.str, "a\0c", 3);
    // Equal lengths and an equal prefix through the embedded zero still differ at the last byte.
    EXPECT_FALSE(zero1 == zero2);
    EXPECT_TRUE(zero1 != zero2);
    EXPECT_TRUE(ORDAString("abc") == ORDAString("abc"));
    EXPECT_FALSE(ORDAString("ab") == ORDAString("abc"));
    // A default-constructed string and one built from "" are equal.
    EXPECT_TRUE(ORDAString() == ORDAString(""));
}

TEST(ORDAString, IndexBounds)
{
    ORDAString s("abc");
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[2], 'c');
    // Index Length() is allowed and yields the terminator.
    EXPECT_EQ(s[3], 0);
    s[1] = 'X';
    EXPECT_STREQ(s, "aXc");
    // Below zero or past the terminator, indexing throws the C string "Index out of bounds".
    for (int bad : {-1, 4, 1000}) {
        try {
            (void)s[bad];
            ADD_FAILURE() << "no throw for " << bad;
        } catch (const char* what) {
            EXPECT_STREQ(what, "Index out of bounds");
        }
    }
    // The const overload keeps the same bounds: the terminator is readable and -1 throws.
    const ORDAString& cs = s;
    EXPECT_THROW((void)cs[-1], const char*);
    EXPECT_EQ(cs[3], 0);
}

TEST(ORDAString, FindStr)
{
    ORDAString s("abcb");
    // FindStr returns the first match at or after the start index, or -1.
    EXPECT_EQ(s.FindStr("b", 0), 1);
    EXPECT_EQ(s.FindStr("b", 2), 3);
    EXPECT_EQ(s.FindStr("b", 4), -1);
    // An empty or null needle is never found.
    EXPECT_EQ(s.FindStr("", 0), -1);
    EXPECT_EQ(s.FindStr(nullptr, 0), -1);
    EXPECT_EQ(s.FindStr("cb", 0), 2);
    EXPECT_EQ(s.FindStr("abcb", 0), 0);
    // A needle longer than the rest of the text cannot match.
    EXPECT_EQ(s.FindStr("abcbx", 0), -1);
    // A negative start is treated as 0.
    EXPECT_EQ(s.FindStr("a", -5), 0);
    EXPECT_EQ(ORDAString().FindStr("a", 0), -1);
}

TEST(ORDAString, Split)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Each separator splits, so n separators give n+1 pieces with empty ones kept. Only empty text
    // gives no pieces at all.
    const Case cases[] = {
        {"Event based|Polling", {"Event based", "Polling"}},
        {"", {}},
        {"|", {"", ""}},
        {"a||b|", {"a", "", "b", ""}},
        {"alone", {"alone"}},
        {"|lead", {"", "lead"}},
    };
    for (const Case& c : cases) {
        ORDAArray<ORDAString> parts = ORDAString(c.text).Split('|');
        ASSERT_EQ(parts.Size(), static_cast<int>(c.pieces.size())) << c.text;
        for (int i = 0; i < parts.Size(); ++i) {
            EXPECT_EQ(std::string(parts(i).Beginning()), c.pieces[static_cast<size_t>(i)]) << c.text;
            EXPECT_EQ(parts(i).Length(), static_cast<int>(c.pieces[static_cast<size_t>(i)].size()));
        }
    }

    // Pieces of 100 and 45 bytes check that heap-sized parts keep their text.
    std::string longText = Repeat('x', 100) + "," + Repeat('y', 45);
    ORDAArray<ORDAString> parts = ORDAString(longText.c_str()).Split(',');
    ASSERT_EQ(parts.Size(), 2);
    EXPECT_EQ(std::string(parts(0).Beginning()), Repeat('x', 100));
    EXPECT_EQ(std::string(parts(1).Beginning()), Repeat('y', 45));
}

TEST(ORDAString, ThrownCopyKeepsText)
{
    try {
        // A 60-byte heap string must survive being copied into the exception object.
        throw ORDAString(Repeat('e', 60).c_str());
    } catch (const ORDAString& e) {
        EXPECT_EQ(e.Length(), 60);
    }
}

}  // namespace
