/*
 * Tests a sorted or unsorted list of shared items that is searched by key and by position. The
 * small tests spell out results, messages and stream bytes by hand, while the large ones run the
 * same random steps on the list and on a standard map or vector and compare the two. Lists come in
 * two kinds: TTestQ joins exchange and name into its key, and the lists from ByName take the name
 * through a key provider. The fixture opens the trace log before each test, because refused
 * duplicates and unreadable items are reported there. Tests with threads check the final contents
 * only after joining them.
 */
#include "model/indexlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/log.h"
#include "model/types.h"
#include "platform/text.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

class TTestItem : public TStreamable {
public:
    RUVO_STREAMABLE(TTestItem)
    TTestItem() = default;
    TTestItem(std::string exchange, std::string name, int32_t volume = 0)
        : Exchange(std::move(exchange)), Name(std::move(name)), Volume(volume) {}

    std::string Exchange;
    std::string Name;
    int32_t Volume = 0;

    // The order here is not the stream's: items are written by property name, as Exchange, Name,
    // Volume, which the expected bytes further down rely on.
    static const TPropList& PublishedProperties() {
        static const TPropList list{
            Field<&TTestItem::Name>("Name"),
            Field<&TTestItem::Exchange>("Exchange"),
            Field<&TTestItem::Volume>("Volume"),
        };
        return list;
    }
};

// The exchange is fixed to X, so a TTestQ holds such an item under JoinKey("X", name) while a list
// from ByName holds it under the name alone.
std::shared_ptr<TTestItem> Item(std::string name, int32_t volume = 0) {
    return std::make_shared<TTestItem>("X", std::move(name), volume);
}

// A queue with a compound key rule of its own.
class TTestQ : public TIndexList {
public:
    TTestQ() : TIndexList("Test Items", ClassOf<TTestItem>()) { SetSorted(true); }
    std::string GetKey(const TStreamable& item) const override {
        const auto& t = static_cast<const TTestItem&>(item);
        return JoinKey(t.Exchange, t.Name);
    }
};

// A plain list keyed by name through a key provider.
std::unique_ptr<TIndexList> ByName(bool sorted = true) {
    auto list = std::make_unique<TIndexList>("By Name", ClassOf<TTestItem>());
    // The cast is unchecked, so nothing but a TTestItem may be put in this list.
    list->SetKeyProvider([](const TStreamable& item) { return static_cast<const TTestItem&>(item).Name; });
    list->SetSorted(sorted);
    return list;
}

// By position, as the exports read a list (the front is kept apart from the rest).
std::vector<std::string> Names(const TIndexList& list) {
    std::vector<std::string> names;
    // The count is read once and Items gives null past the end, so the list must not shrink during
    // the walk. Tests with several threads call this after the joins.
    for (int i = 0, count = list.Count(); i < count; ++i) {
        names.push_back(static_cast<const TTestItem&>(*list.Items(i)).Name);
    }
    return names;
}

class IndexListTest : public test::LibraryTest {
protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        SetTraceDepth(kTraceDepth);
        OpenTraceLog();
    }
    // Time stamps are stripped so that trace lines can be compared as fixed text.
    std::vector<std::string> TraceLines() const {
        return test::WithoutTimeStamps(test::SplitLines(TraceLog()));
    }
};

TEST_F(IndexListTest, SortedAddFindAndDeleteAsATable) {
    auto list = ByName();
    struct Step {
        std::string name;
        int position;  // the result of Add
    };
    // Locale order: digits before letters, 10 before 9, lower case before upper.
    const Step steps[] = {{"b", 0}, {"a", 0}, {"c", 2}, {"9", 0}, {"10", 0}, {"A", 3}, {"a", 2}};
    // The last step repeats key a. Add then gives the position of the item already held, 2 in 10,
    // 9, a, A, b, c, and the trace line is the visible sign of the refusal.
    for (const Step& s : steps) EXPECT_EQ(list->Add(Item(s.name)), s.position) << s.name;
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"10", "9", "a", "A", "b", "c"}));
    EXPECT_TRUE(test::ContainsInOrder(TraceLines(), {"Duplicate String \"a\" in List By Name"}));

    struct Lookup {
        std::string key;
        bool found;
        int index;
    };
    // For a key not held, Find gives the place where it would go: B belongs between b and c at 5,
    // d behind the last at 6, and the empty key in front at 0.
    const Lookup lookups[] = {{"10", true, 0}, {"9", true, 1}, {"A", true, 3}, {"c", true, 5},
                              {"0", false, 0}, {"B", false, 5}, {"d", false, 6}, {"", false, 0}};
    for (const Lookup& l : lookups) {
        // Starts at a value that Find never gives, so an index left unwritten would show.
        int index = -2;
        EXPECT_EQ(list->Find(l.key, index), l.found) << l.key;
        EXPECT_EQ(index, l.index) << l.key;
        EXPECT_EQ(list->IndexOf(l.key), l.found ? l.index : -1) << l.key;
        EXPECT_EQ(list->Exists(l.key), l.found) << l.key;
        EXPECT_EQ(list->ItemByKey(l.key) != nullptr, l.found) << l.key;
    }

    // Deletions answer the position the item had, or -1. From 10, 9, a, A, b, c the steps take A
    // at 3, 9 at 1, b at 2 and then the first entry, which leaves a and c.
    EXPECT_EQ(list->DeleteByKey("A"), 3);
    EXPECT_EQ(list->DeleteByKey("A"), -1);
    TIndexList::ItemPtr extracted;
    EXPECT_EQ(list->Extract("9", &extracted), 1);
    ASSERT_NE(extracted, nullptr);
    EXPECT_EQ(static_cast<TTestItem&>(*extracted).Name, "9");
    // The share held here keeps the item alive after its removal, so the second Remove gets a
    // valid pointer that is merely no longer in the list.
    auto b = list->ItemByKey("b");
    EXPECT_EQ(list->Remove(b.get()), 2);
    EXPECT_EQ(list->Remove(b.get()), -1);
    list->DeleteIndex(0);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"a", "c"}));
    // Past the end, deleting by position throws, while reading by position answers null.
    EXPECT_THROW(list->DeleteIndex(2), EListError);
    EXPECT_EQ(list->Items(2), nullptr);
    list->Clear();
    EXPECT_EQ(list->Count(), 0);
}

TEST_F(IndexListTest, DuplicateIsRefusedAndTheCallerKeepsIt) {
    auto list = ByName();
    auto first = Item("K", 1);
    auto second = Item("K", 2);
    EXPECT_EQ(list->Add(first), 0);
    // A refusal returns the position of the item already there, here 0, just as a successful
    // addition could. Only the count, the item held or the trace tells them apart.
    EXPECT_EQ(list->Add(second), 0);
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(list->ItemByKey("K"), first);
    EXPECT_EQ(second.use_count(), 1);  // nothing kept a share of the refused item
}

TEST_F(IndexListTest, DescendingOrderAndResorting) {
    auto list = ByName();
    for (const char* name : {"a", "c", "b"}) list->Add(Item(name));
    // Changing the direction re-sorts the entries already held, and later additions and look-ups
    // follow the new order.
    list->SetAscending(false);
    EXPECT_EQ(list->Direction(), -1);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"c", "b", "a"}));
    list->Add(Item("d"));
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"d", "c", "b", "a"}));
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_NE(list->IndexOf(name), -1) << name;
    int index = -1;
    EXPECT_FALSE(list->Find("bb", index));
    // In d, c, b, a the key bb belongs after c and before b, so its place is 2.
    EXPECT_EQ(index, 2);
    list->SetAscending(true);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(IndexListTest, CompoundKeysComparePartByPart) {
    TTestQ queue;
    // Joined without a separator these two would be the same text ABCX.
    queue.Add(std::make_shared<TTestItem>("ABC", "X"));
    queue.Add(std::make_shared<TTestItem>("AB", "CX"));
    queue.Add(std::make_shared<TTestItem>(" AB ", "C"));  // parts are trimmed
    ASSERT_EQ(queue.Count(), 3);
    // The literals are split because C is a hex digit and would otherwise join the escape \x01.
    // Both AB keys come before ABC since the first parts are compared before the second ones.
    EXPECT_EQ(queue.KeyAt(0), std::string("AB\x01" "C"));
    EXPECT_EQ(queue.KeyAt(1), std::string("AB\x01" "CX"));
    EXPECT_EQ(queue.KeyAt(2), std::string("ABC\x01" "X"));
    EXPECT_NE(queue.ItemByKey(JoinKey("ABC", "X")), nullptr);
    EXPECT_EQ(queue.ItemByKey("ABCX"), nullptr);
}

TEST_F(IndexListTest, UnsortedListKeepsArrivalOrderAndFindsTheFirst) {
    auto list = ByName(false);
    auto first = Item("b", 1);
    EXPECT_EQ(list->Add(first), 0);
    // In an unsorted list the result of Add is not the position: this item lands at 1 and Add
    // still answers 0.
    EXPECT_EQ(list->Add(Item("a")), 0);
    EXPECT_EQ(list->Add(Item("b", 2)), 0);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(list->IndexOf("a"), 1);
    EXPECT_EQ(list->ItemByKey("b"), first);
    TIndexList::ItemPtr found;
    EXPECT_EQ(list->FindItem("b", found), 0);
    EXPECT_EQ(found, first);
    EXPECT_EQ(list->FindItem("z", found), -1);
    // A failed FindItem clears the pointer it was given, so the item found by the call before does
    // not linger in it.
    EXPECT_EQ(found, nullptr);
    int index = -1;
    EXPECT_FALSE(list->Find("z", index));
    // Without an order, the place for a missing key is the end, which is the count of 3.
    EXPECT_EQ(index, 3);
    // The first of two equal keys goes; the second is then the one found.
    EXPECT_EQ(list->DeleteByKey("b"), 0);
    EXPECT_EQ(static_cast<TTestItem&>(*list->ItemByKey("b")).Volume, 2);
    EXPECT_EQ(list->IndexOf("b"), 1);
    list->SetSorted(true);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"a", "b"}));
}

// A list by name whose keys are not indexed: its look-ups by key walk the entries.
class TUnindexedByName : public TIndexList {
public:
    TUnindexedByName() : TIndexList("By Name, walked", ClassOf<TTestItem>()) {
        SetKeyProvider([](const TStreamable& item) { return static_cast<const TTestItem&>(item).Name; });
        SetKeyIndexed(false);
    }
};

TEST_F(IndexListTest, UnindexedListAnswersEveryLookUpAsTheIndexedOne) {
    auto indexed = ByName(false);
    TUnindexedByName walked;
    TIndexList* const lists[] = {indexed.get(), &walked};
    // The same items in both: two of key "b", so that the first of a key is asked for.
    const std::vector<std::shared_ptr<TTestItem>> items = {Item("b", 1), Item("a", 2), Item("b", 3), Item("c", 4)};
    for (TIndexList* list : lists) {
        // Both lists hold the very same objects, so the checks below can compare the pointers they
        // return.
        for (const auto& item : items) list->Add(item);
    }
    const auto agree = [&](const char* step) {
        for (const char* key : {"a", "b", "c", "z", ""}) {
            SCOPED_TRACE(std::string(step) + ", key '" + key + "'");
            int indexedAt = -1, walkedAt = -1;
            EXPECT_EQ(walked.Find(key, walkedAt), indexed->Find(key, indexedAt));
            EXPECT_EQ(walkedAt, indexedAt);
            EXPECT_EQ(walked.IndexOf(key), indexed->IndexOf(key));
            EXPECT_EQ(walked.Exists(key), indexed->Exists(key));
            EXPECT_EQ(walked.ItemByKey(key), indexed->ItemByKey(key));
            TIndexList::ItemPtr fromIndexed, fromWalked;
            EXPECT_EQ(walked.FindItem(key, fromWalked), indexed->FindItem(key, fromIndexed));
            EXPECT_EQ(fromWalked, fromIndexed);
            // VisitKey must not call the visitor for a key it does not hold. The value -2 differs
            // from its answer of -1, so it stays only when no call was made.
            int visitedAt = -2;
            EXPECT_EQ(walked.VisitKey(key, 0, [&](const TStreamable&, int at) { visitedAt = at; }), indexed->IndexOf(key));
            EXPECT_EQ(visitedAt, indexed->IndexOf(key) >= 0 ? indexed->IndexOf(key) : -2);
        }
        EXPECT_EQ(Names(walked), Names(*indexed));
    };
    agree("as added");
    for (TIndexList* list : lists) EXPECT_EQ(list->DeleteByKey("b"), 0);
    agree("the first b deleted");
    for (TIndexList* list : lists) {
        TIndexList::ItemPtr extracted;
        // With the first b gone the lists hold a, b, c, so c is at 2. After it leaves, a is at 0,
        // and inserting it in front again restores the same order.
        EXPECT_EQ(list->Extract("c", &extracted), 2);
        EXPECT_EQ(extracted, items[3]);
    }
    agree("c extracted");
    for (TIndexList* list : lists) EXPECT_EQ(list->Remove(items[1].get()), 0);
    agree("a removed");
    for (TIndexList* list : lists) list->Insert(0, items[1]);
    agree("a inserted in front");
    for (TIndexList* list : lists) list->Clear();
    agree("cleared");
}

TEST_F(IndexListTest, SecondIndexForgetsEntriesButNeverFreesThem) {
    TTestQ queue;
    auto names = ByName();
    // Weak references watch the items without keeping them alive, so they show exactly when the
    // last list lets go.
    std::vector<std::weak_ptr<TStreamable>> watch;
    for (const char* name : {"m", "k", "z"}) {
        auto item = Item(name);
        watch.push_back(item);
        queue.Add(item);
        names->Add(item);
    }
    names->DeleteByKey("k");
    names->Clear();
    EXPECT_EQ(names->Count(), 0);
    EXPECT_EQ(queue.Count(), 3);
    for (const auto& w : watch) EXPECT_FALSE(w.expired());
    // An index entry that outlives its owner's share keeps the item usable.
    names->Add(queue.ItemByKey(JoinKey("X", "m")));
    queue.Clear();
    ASSERT_NE(names->ItemByKey("m"), nullptr);
    EXPECT_EQ(static_cast<TTestItem&>(*names->ItemByKey("m")).Name, "m");
    names->Clear();
    for (const auto& w : watch) EXPECT_TRUE(w.expired());
}

TEST_F(IndexListTest, ListWithoutKeyRuleNamesItself) {
    TIndexList list("Nameless");
    list.SetSorted(true);
    // A missing key rule is noticed only when an item is added; sorting the empty list before that
    // is accepted. The failed addition must leave nothing behind.
    try {
        list.Add(Item("a"));
        ADD_FAILURE() << "added without a key rule";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Key Provider not assigned in list Nameless");
    }
    EXPECT_EQ(list.Count(), 0);
    EXPECT_THROW(list.Add(nullptr), EListError);
}

TEST_F(IndexListTest, SectionSavesAndReloadsEqual) {
    TTestQ queue;
    queue.Add(std::make_shared<TTestItem>("EX", "B", 7));
    queue.Add(std::make_shared<TTestItem>("EX", "A", -1));
    TStreamWriter writer;
    queue.SaveToStream(writer);
    // The magic takes five bytes and the count one. A comes first although it was added last,
    // because the queue is written in key order. Small numbers take a single byte: -1 is \x40 and
    // 7 is \x07.
    const std::string expected = std::string("\x9D\xE9\xD2\xA5\x0B\x02", 6) +  // magic, count
                                 std::string("\x02" "EX" "\x01" "A" "\x40", 6) +  // Exchange, Name, Volume
                                 std::string("\x02" "EX" "\x01" "B" "\x07", 6);
    EXPECT_EQ(writer.Data(), expected);

    TTestQ reloaded;
    // An item from before the load, to show that loading with true replaces the contents.
    reloaded.Add(std::make_shared<TTestItem>("OLD", "gone"));
    TStreamReader reader(writer.Data());
    reloaded.LoadFromStream(reader, true);
    EXPECT_FALSE(reloaded.Loading());
    EXPECT_EQ(reader.Remaining(), 0u);
    ASSERT_EQ(reloaded.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto& a = static_cast<const TTestItem&>(*queue.Items(i));
        const auto& b = static_cast<const TTestItem&>(*reloaded.Items(i));
        EXPECT_EQ(a.Exchange, b.Exchange);
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.Volume, b.Volume);
    }
}

TEST_F(IndexListTest, EmptyAndMidStreamSections) {
    TTestQ queue;
    TStreamWriter empty;
    queue.SaveToStream(empty);
    EXPECT_EQ(empty.Data(), std::string("\x9D\xE9\xD2\xA5\x0B\x00", 6));

    // A second section in the same stream carries no magic.
    queue.Add(std::make_shared<TTestItem>("E", "N", 1));
    TStreamWriter two;
    queue.SaveToStream(two);
    const std::size_t first = two.Position();
    queue.SaveToStream(two);
    // Only the count, 1, and the item's five bytes follow, since the magic stands just at the
    // start of a stream. The reader below goes by the same rule when it loads the two sections one
    // after the other.
    EXPECT_EQ(two.Data().substr(first), std::string("\x01\x01" "E" "\x01" "N" "\x01", 6));

    TStreamReader reader(two.Data());
    TTestQ a, b;
    a.LoadFromStream(reader, true);
    b.LoadFromStream(reader, true);
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(b.Count(), 1);
}

TEST_F(IndexListTest, WrongVersionFailsAndLeavesTheListUsable) {
    TTestQ queue;
    // Differs from the right magic in the first byte only, \x9C for \x9D.
    const std::string data("\x9C\xE9\xD2\xA5\x0B\x00", 6);
    TStreamReader reader(data);
    try {
        queue.LoadFromStream(reader, true);
        ADD_FAILURE() << "a wrong magic was accepted";
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Invalid IndexList Stream Version");
    }
    EXPECT_FALSE(queue.Loading());
    // The additions after the failure show that the list still sorts: A goes in front of B, so
    // both land at 0.
    EXPECT_EQ(queue.Add(std::make_shared<TTestItem>("E", "B")), 0);
    EXPECT_EQ(queue.Add(std::make_shared<TTestItem>("E", "A")), 0);
    EXPECT_EQ(queue.KeyAt(0), JoinKey("E", "A"));
}

TEST_F(IndexListTest, TruncatedSectionKeepsWhatItCouldRead) {
    TTestQ queue;
    // A volume of 300 needs two bytes, so each item takes 1 + 2 for the exchange, 1 + 1 for the
    // name and 2 for the volume, 7 in all. The cut below leaves the header, one whole item and the
    // exchange of the second.
    for (const char* name : {"A", "B", "C"}) queue.Add(std::make_shared<TTestItem>("EX", name, 300));
    TStreamWriter writer;
    queue.SaveToStream(writer);
    // Cut inside the second item.
    const std::string cut = writer.Data().substr(0, 6 + 7 + 3);
    TStreamReader reader(cut);
    TTestQ loaded;
    loaded.LoadFromStream(reader, true);
    EXPECT_FALSE(loaded.Loading());
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.KeyAt(0), JoinKey("EX", "A"));
    // The numbers count the items still due, so the second of three reports 2 and the third 1.
    // Running out of bytes inside an item is traced, not thrown.
    EXPECT_TRUE(test::ContainsInOrder(TraceLines(), {"unable to add TTestItem 2", "unable to add TTestItem 1"}));
    // Still a working sorted list.
    EXPECT_EQ(loaded.Add(std::make_shared<TTestItem>("EX", "0")), 0);
    EXPECT_EQ(loaded.Count(), 2);
}

TEST_F(IndexListTest, CountBeyondTheBytesLeftIsRefusedAtOnce) {
    // Two billion items announced, three bytes behind: no items, no trace lines, no wait.
    const std::string data = std::string("\x9D\xE9\xD2\xA5\x0B", 5) + "\xBF\xFF\xFF\xFF\x07" + "abc";
    TStreamReader reader(data);
    TTestQ queue;
    queue.Add(std::make_shared<TTestItem>("E", "kept"));
    // A section cut short keeps what can be read, but here the count itself cannot be true, and
    // the load throws before it tries a single item.
    try {
        queue.LoadFromStream(reader, false);
        ADD_FAILURE() << "a count past the end was accepted";
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "Unexpected end of stream");
    }
    EXPECT_FALSE(queue.Loading());
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_FALSE(test::ContainsInOrder(TraceLines(), {"unable to add"}));
}

TEST_F(IndexListTest, SectionOutOfKeyOrderIsSortedOnLoad) {
    // Written by hand in reverse order, with one key twice.
    std::string data("\x9D\xE9\xD2\xA5\x0B\x04", 6);
    for (const char* name : {"d", "c", "a", "c"}) {
        // The zero volume needs an explicit length, because appending the plain literal would add
        // nothing. In the exchange the literal is split since E is a hex digit.
        data += std::string("\x01" "E", 2) + "\x01" + name + std::string("\x00", 1);
    }
    TStreamReader reader(data);
    TTestQ queue;
    queue.LoadFromStream(reader, true);
    // Loading keeps both items with key c, where Add would have refused the second. Look-ups and
    // deletions then take the first of the two, at 1.
    ASSERT_EQ(queue.Count(), 4);
    EXPECT_EQ(Names(queue), (std::vector<std::string>{"a", "c", "c", "d"}));
    EXPECT_EQ(queue.IndexOf(JoinKey("E", "c")), 1);
    // Removing one of the two equal keys leaves the other findable.
    EXPECT_EQ(queue.DeleteByKey(JoinKey("E", "c")), 1);
    EXPECT_NE(queue.ItemByKey(JoinKey("E", "c")), nullptr);
    EXPECT_EQ(queue.DeleteByKey(JoinKey("E", "c")), 1);
    EXPECT_EQ(queue.ItemByKey(JoinKey("E", "c")), nullptr);
    EXPECT_EQ(Names(queue), (std::vector<std::string>{"a", "d"}));
}

TEST_F(IndexListTest, StopFlagEndsLoadingEarly) {
    TTestQ queue;
    for (const char* name : {"A", "B"}) queue.Add(std::make_shared<TTestItem>("EX", name));
    TStreamWriter writer;
    queue.SaveToStream(writer);
    // Set before the load begins, so no item is read. Stopping is not an error: the call returns
    // and the list is no longer loading.
    std::atomic<bool> stop{true};
    TStreamReader reader(writer.Data());
    TTestQ loaded;
    loaded.LoadFromStream(reader, true, &stop);
    EXPECT_EQ(loaded.Count(), 0);
    EXPECT_FALSE(loaded.Loading());
}

TEST_F(IndexListTest, FilesSaveAndLoadWhole) {
    TTestQ queue;
    queue.Add(std::make_shared<TTestItem>("EX", "F", 5));
    const std::string path = dir_.File("section.dat");
    queue.SaveToFile(path);
    TTestQ loaded;
    loaded.Add(std::make_shared<TTestItem>("EX", "old"));
    loaded.LoadFromFile(path);
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(static_cast<TTestItem&>(*loaded.Items(0)).Volume, 5);
    // A missing file throws its own kind of error, unlike bad contents, which are a stream error.
    EXPECT_THROW(loaded.LoadFromFile(dir_.File("missing.dat")), EInOutError);
}

TEST_F(IndexListTest, BaseStreamersMustBeOverridden) {
    auto list = std::make_unique<TIndexList>("Bare");
    list->SetKeyProvider([](const TStreamable&) { return std::string("k"); });
    list->Add(Item("a"));
    TStreamWriter writer;
    // Writing lets the failure out to the caller, whereas reading, further down, does not.
    try {
        list->SaveToStream(writer);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "TIndexList.WriteItem should be overridden");
    }
    // Reading: the failures are swallowed and the list stays as it was.
    const std::string data("\x9D\xE9\xD2\xA5\x0B\x03\x00", 7);
    TStreamReader reader(data);
    list->LoadFromStream(reader, false);
    EXPECT_EQ(list->Count(), 1);
}

// Steps of a list against a model of it (a map in the list's key order): a deletion
// by key, and a read of a random position.
template <class Model>
void DeleteAgainstModel(TIndexList& list, Model& model, const std::string& key) {
    // The position is worked out before the erase, by counting the keys in front. The model has to
    // sort exactly as the list does for the two to agree.
    const auto it = model.find(key);
    const int expected = it == model.end() ? -1 : static_cast<int>(std::distance(model.begin(), it));
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ(list.DeleteByKey(key), expected) << key;
    if (it != model.end()) model.erase(it);
}

template <class Model>
void ReadAgainstModel(const TIndexList& list, const Model& model, std::mt19937& random) {
    if (model.empty()) return;
    const int index = static_cast<int>(random() % model.size());
    const auto it = std::next(model.begin(), index);
    const auto item = list.ItemAs<TTestItem>(index);
    ASSERT_NE(item, nullptr);
    // Compares the item's name with the model's key, so this helper fits only lists keyed by name.
    ASSERT_EQ(item->Name, it->first);
    ASSERT_EQ(item->Volume, it->second);
    ASSERT_EQ(list.IndexOf(it->first), index);
    ASSERT_EQ(list.ItemByKey(it->first).get(), item.get());
    TIndexList::ItemPtr found;
    ASSERT_EQ(list.FindItem(it->first, found), index);
    ASSERT_EQ(found.get(), item.get());
    const TStreamable* visited = nullptr;
    int visitedAt = -1;
    // The visitor gets a reference and no share. Keeping its address for the comparison is fine
    // because item still holds the object.
    ASSERT_EQ(list.VisitKey(it->first, sizeof(TTestItem), [&](const TStreamable& held, int at) {
        visited = &held;
        visitedAt = at;
    }), index);
    ASSERT_EQ(visited, item.get());
    ASSERT_EQ(visitedAt, index);
}

// A list whose hash index outgrows the ordinary heap (its table then comes in huge
// pages where the system has them), ascending and descending: every key is found at
// its position, also once entries before it have moved it to another block or place.
TEST_F(IndexListTest, LargeListFindsEveryKeyAtItsPosition) {
    for (const bool ascending : {true, false}) {
        auto list = ByName();
        list->SetAscending(ascending);
        std::vector<int> numbers(80'000);
        std::iota(numbers.begin(), numbers.end(), 0);
        std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
        const auto keyOf = [](int number) {
            std::string key = std::to_string(number);
            // Padding with zeros makes text order the same as number order: 42 becomes 5000042.
            // The number is therefore also the key's position, which positionOf uses.
            return '5' + std::string(6 - key.size(), '0') + key;
        };
        // The keys arrive shuffled, so entries are inserted throughout the list and not just at
        // its end. The fixed seed repeats the same order on each run.
        for (const int number : numbers) list->Add(Item(keyOf(number), number));
        const auto positionOf = [&](int number, int count) { return ascending ? number : count - 1 - number; };
        const auto checkSample = [&](int count, int step) {
            for (int number = 0; number < count; number += step) {
                const int expected = positionOf(number, count);
                ASSERT_EQ(list->VisitKey(keyOf(number), 0, [&](const TStreamable& held, int at) {
                    EXPECT_EQ(static_cast<const TTestItem&>(held).Volume, number);
                    EXPECT_EQ(at, expected);
                }), expected) << ascending << " " << number;
            }
        };
        ASSERT_NO_FATAL_FAILURE(checkSample(80'000, 7));
        // New keys below every other move all the entries, some into new blocks.
        for (int number = 80'000; number < 81'000; ++number) list->Add(Item('1' + keyOf(number).substr(1), number));
        int lowest = -1;
        ASSERT_EQ(list->VisitKey(keyOf(0), 0, [&](const TStreamable&, int at) { lowest = at; }),
                  ascending ? 1'000 : 79'999);
        EXPECT_EQ(lowest, ascending ? 1'000 : 79'999);
        // Ascending, the thousand new keys stand in front and push the old ones back by 1,000.
        // Descending, they go behind and the old positions stay, so key 0 is still at 79,999.
        const int shifted = ascending ? 1'000 : 0;
        for (int number = 0; number < 80'000; number += 7) {
            ASSERT_EQ(list->IndexOf(keyOf(number)), positionOf(number, 80'000) + shifted) << number;
            TIndexList::ItemPtr found;
            ASSERT_EQ(list->FindItem(keyOf(number), found), positionOf(number, 80'000) + shifted) << number;
        }
        EXPECT_EQ(list->VisitKey("absent", 0, [](const TStreamable&, int) { ADD_FAILURE(); }), -1);
    }
}

// A look-up believes the place it noted for a key while the key's block is unchanged,
// by the block's stamp, and a stamp is never given twice: once the last has been given,
// a block changed takes none that a note could hold, and its keys are found the long way.
TEST_F(IndexListTest, NotedPlacesHoldOnlyWhileTheirBlockIsUnchanged) {
    auto list = ByName();
    const auto keyOf = [](int number) {
        std::string key = std::to_string(number);
        return 'K' + std::string(5 - key.size(), '0') + key;
    };
    // Added in key order, the entries fill one block after another, each new block
    // taking the next stamp.
    std::vector<int> held(2'600);
    std::iota(held.begin(), held.end(), 0);
    for (const int number : held) list->Add(Item(keyOf(number), number));
    const auto positionsHold = [&] {
        // Looking up every key both checks its position and has the list note its place, which the
        // steps below then make out of date.
        for (std::size_t at = 0; at < held.size(); ++at) {
            int visited = -1;
            ASSERT_EQ(list->VisitKey(keyOf(held[at]), 0, [&](const TStreamable&, int position) { visited = position; }),
                      static_cast<int>(at))
                << held[at];
            ASSERT_EQ(visited, static_cast<int>(at));
        }
    };
    ASSERT_NO_FATAL_FAILURE(positionsHold());  // every place noted
    const auto remove = [&](int number) {
        ASSERT_GE(list->DeleteByKey(keyOf(number)), 0);
        held.erase(std::find(held.begin(), held.end(), number));
    };
    // The entries of the first and the fifth block move; the last stamp goes to the
    // fifth, and the stamps that followed it, were they given again, would give the
    // first block its own back.
    list->SkipPlaceStampsTo(UINT32_MAX - 1);
    ASSERT_NO_FATAL_FAILURE(remove(2'048));
    ASSERT_NO_FATAL_FAILURE(remove(2'049));
    ASSERT_NO_FATAL_FAILURE(remove(0));
    // Three entries in front of key 2,050 are gone, so it must answer 2,047. A note still believed
    // would lead to its old place.
    ASSERT_NO_FATAL_FAILURE(positionsHold());
    // And so on, blocks emptied, split and added included.
    for (int number = 1'000; number < 1'600; ++number) ASSERT_NO_FATAL_FAILURE(remove(number));
    for (int number = 2'600; number < 3'200; ++number) {
        list->Add(Item(keyOf(number), number));
        // The new numbers are larger than those held, so appending keeps the vector in key order.
        held.push_back(number);
    }
    ASSERT_NO_FATAL_FAILURE(positionsHold());
}

// Many operations against a simple model, to cover the blocks splitting, emptying
// and being found by position.
TEST_F(IndexListTest, AgreesWithAModelOverManyOperations) {
    auto list = ByName();
    // KeyLess gives the map the collation the list sorts by; with the default byte order of
    // strings the positions would not match.
    std::map<std::string, int32_t, platform::KeyLess> model;
    std::mt19937 random(7);
    for (int step = 0; step < 30000; ++step) {
        // With only 4,000 possible keys over 30,000 steps, additions often meet a key already held
        // and deletions often find one. Two of the four cases add and one deletes, so the list
        // tends to grow.
        const std::string key = 'K' + std::to_string(random() % 4000);
        switch (random() % 4) {
            case 0:
            case 1: {
                const int32_t volume = static_cast<int32_t>(step);
                const int position = list->Add(Item(key, volume));
                // A key already in the map keeps its old volume, just as the list refuses the new
                // item. In both cases the iterator points at the entry whose position Add must
                // answer.
                const auto [it, inserted] = model.emplace(key, volume);
                ASSERT_EQ(position, static_cast<int>(std::distance(model.begin(), it))) << key;
                break;
            }
            case 2:
                ASSERT_NO_FATAL_FAILURE(DeleteAgainstModel(*list, model, key));
                break;
            default:
                ASSERT_NO_FATAL_FAILURE(ReadAgainstModel(*list, model, random));
        }
        // The hash index and the front agree too, after every addition and deletion.
        ASSERT_EQ(list->Exists(key), model.contains(key)) << key;
        TIndexList::ItemPtr found;
        const auto at = model.find(key);
        ASSERT_EQ(list->FindItem(key, found), at == model.end() ? -1 : static_cast<int>(std::distance(model.begin(), at)))
            << key;
        ASSERT_EQ(found != nullptr, at != model.end()) << key;
        ASSERT_EQ(list->Count(), static_cast<int>(model.size()));
        const auto front = list->ItemAs<TTestItem>(0);
        // An empty list answers null for position 0, which has to coincide with an empty model.
        ASSERT_EQ(front ? front->Name : "(none)", model.empty() ? "(none)" : model.begin()->first);
    }
    // Emptied in random order: blocks shrink and go.
    std::vector<std::string> keys;
    for (const auto& [key, volume] : model) keys.push_back(key);
    std::shuffle(keys.begin(), keys.end(), random);
    for (const std::string& key : keys) {
        const auto it = model.find(key);
        ASSERT_EQ(list->DeleteByKey(key), static_cast<int>(std::distance(model.begin(), it))) << key;
        model.erase(it);
        const auto front = list->ItemAs<TTestItem>(0);
        ASSERT_EQ(front ? front->Name : "(none)", model.empty() ? "(none)" : model.begin()->first);
    }
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Add(Item("again")), 0);
}

// An unsorted list grown past one block and back by insertions and deletions at
// random places: every position answers its item throughout, as a plain vector does.
TEST_F(IndexListTest, UnsortedListKeepsPositionsAcrossOneAndManyBlocks) {
    auto list = ByName(false);
    std::vector<std::string> model;
    std::mt19937 random(11);
    const auto agree = [&](int step) {
        ASSERT_EQ(list->Count(), static_cast<int>(model.size())) << step;
        // Checks about 64 places spread over the list, to keep the cost of each step low: at 1,500
        // entries the stride is 24. Below 64 entries each one is checked.
        for (std::size_t i = 0; i < model.size(); i += 1 + model.size() / 64) {
            ASSERT_EQ(list->ItemAs<TTestItem>(static_cast<int>(i))->Name, model[i]) << step << " at " << i;
        }
        if (!model.empty()) {
            // The stride can step over the last entry, so it is checked by itself.
            ASSERT_EQ(list->ItemAs<TTestItem>(static_cast<int>(model.size() - 1))->Name, model.back());
        }
    };
    int made = 0;
    // Up to some three blocks, down to none, up again past the first block's end.
    for (const std::size_t target : {1500u, 0u, 700u}) {
        for (int step = 0; model.size() != target; ++step) {
            // Three steps in four go towards the target and one goes the other way, so blocks are
            // filled and emptied in turn on the way there.
            const bool grow = model.size() < target ? random() % 4 != 0 : random() % 4 == 0;
            if (grow || model.empty()) {
                // The extra 1 allows the position just behind the last entry, so insertions at the
                // end are covered too.
                const std::size_t at = random() % (model.size() + 1);
                const std::string name = std::string("Item ").append(std::to_string(made++));
                list->Insert(static_cast<int>(at), Item(name));
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), name);
            } else {
                const std::size_t at = random() % model.size();
                list->DeleteIndex(static_cast<int>(at));
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            }
            ASSERT_NO_FATAL_FAILURE(agree(step));
        }
        // At each target the whole list is compared. The running number makes the names unique, so
        // the first entry found for a name is the right one.
        for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list->IndexOf(model[i]), static_cast<int>(i));
    }
}

TEST_F(IndexListTest, BulkAdditionsAreInKeyOrderWhenNextReadInEitherDirection) {
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        auto list = ByName();
        list->SetAscending(ascending);
        const auto less = [ascending](const std::string& a, const std::string& b) {
            // In descending order equal keys would also pass the first test, so they are excluded
            // here; a map needs a comparison in which no key is less than itself.
            return (platform::CompareKeys(a, b) < 0) == ascending && a != b;
        };
        std::map<std::string, int32_t, decltype(less)> model(less);
        std::mt19937 random(11);
        for (int step = 0; step < 3000; ++step) {
            // The two beginnings differ only in the case of one letter, so the collation has to
            // keep such keys in a steady order in both directions.
            const std::string key = (random() % 2 ? "Key\x01" : "key\x01") + std::to_string(random() % 900);
            switch (random() % 6) {
                case 0: {
                    const auto [it, inserted] = model.emplace(key, step);
                    ASSERT_EQ(list->Add(Item(key, step)), static_cast<int>(std::distance(model.begin(), it))) << key;
                    break;
                }
                case 1:
                    ASSERT_NO_FATAL_FAILURE(DeleteAgainstModel(*list, model, key));
                    break;
                case 2:
                    ASSERT_NO_FATAL_FAILURE(ReadAgainstModel(*list, model, random));
                    break;
                default: {
                    // A run of them, as a download sends them; a key held is refused.
                    for (int run = static_cast<int>(random() % 40); run >= 0; --run) {
                        const std::string bulk = 'B' + std::to_string(random() % 900);
                        const bool inserted = model.emplace(bulk, step).second;
                        // Unlike Add, a bulk addition gives no position, just 0 for taken and -1
                        // for refused. The key must be found at once, even before the entries are
                        // read in order.
                        ASSERT_EQ(list->AddInBulk(Item(bulk, step)), inserted ? 0 : -1) << bulk;
                        ASSERT_TRUE(list->Exists(bulk));
                    }
                }
            }
            ASSERT_EQ(list->Count(), static_cast<int>(model.size()));
        }
        std::vector<std::string> expected;
        for (const auto& [key, volume] : model) expected.push_back(key);
        EXPECT_EQ(Names(*list), expected);
    }
    EXPECT_TRUE(test::ContainsInOrder(TraceLines(), {"Duplicate String \"B"}));
}

TEST_F(IndexListTest, BulkAdditionsBesideReadersOnOtherThreads) {
    auto list = ByName();
    std::atomic<bool> done{false};
    // The reads go by position, by snapshot and by key while additions are still coming in. Their
    // answers depend on timing and are dropped; the test checks what the list holds at the end.
    std::thread reader([&] {
        while (!done) {
            (void)list->Items(list->Count() / 2);
            (void)list->Snapshot();
            (void)list->ItemByKey("n-700");
        }
    });
    std::vector<int> order(3000);
    for (int i = 0; i < 3000; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (const int i : order) list->AddInBulk(Item("n-" + std::to_string(i)));
    // Ends the reader's loop; without it the join below would wait forever.
    done = true;
    reader.join();
    EXPECT_EQ(list->Count(), 3000);
    const auto names = Names(*list);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), platform::KeyLess{}));
}

TEST_F(IndexListTest, LargeSectionLoadsInOrderAndTakesInsertions) {
    // The longer section is added on a thread beside the reading.
    for (const int count : {3000, 9000}) {
        SCOPED_TRACE(count);
        TTestQ queue;
        std::vector<std::string> names;
        // Even numbers of six digits each, so text order is number order and an odd number is free
        // between any two neighbours.
        for (int i = 0; i < count; ++i) names.push_back('N' + std::to_string(100000 + i * 2));
        for (const std::string& name : names) queue.Add(std::make_shared<TTestItem>("E", name));
        TStreamWriter writer;
        queue.SaveToStream(writer);
        TStreamReader reader(writer.Data());
        TTestQ loaded;
        loaded.LoadFromStream(reader, true);
        ASSERT_EQ(loaded.Count(), count);
        for (int i = 0; i < count; i += 7) {
            ASSERT_EQ(loaded.KeyAt(i), JoinKey("E", names[static_cast<std::size_t>(i)]));
            ASSERT_EQ(loaded.IndexOf(JoinKey("E", names[static_cast<std::size_t>(i)])), i);
        }
        // From the back, one between every third loaded pair: each lands just after its neighbour.
        for (int i = count - 1; i >= 0; i -= 3) {
            const std::string name = 'N' + std::to_string(100000 + i * 2 + 1);
            ASSERT_EQ(loaded.Add(std::make_shared<TTestItem>("E", name)), i + 1) << name;
        }
        const auto all = Names(loaded);
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), platform::KeyLess{}));
        EXPECT_EQ(loaded.Count(), count + count / 3);
    }
}

// A key asked for ahead gives the hash the look-up then takes, before and after the
// table grows and once the list is emptied; a key not held visits nothing.
TEST_F(IndexListTest, KeysAskedForAheadAreFoundWithTheirHash) {
    auto list = ByName();
    const auto name = [](int i) { return std::string("k").append(std::to_string(i)); };
    for (const int count : {0, 5, 40, 3000}) {
        list->Clear();
        for (int i = 0; i < count; ++i) list->Add(Item(name(i)));
        // Goes three keys past those held, so keys that are absent are asked for too; with a count
        // of 0 there are no others.
        for (int i = 0; i < count + 3; ++i) {
            const std::string key = name(i);
            const uint32_t hash = list->AskForKey(key);
            ASSERT_EQ(hash, indexdetail::HashOfKey(key));
            std::string seen;
            const int position = list->VisitKey(key, hash, 64, [&seen](const TStreamable& item, int) {
                seen = static_cast<const TTestItem&>(item).Name;
            });
            ASSERT_EQ(position, list->IndexOf(key)) << key;
            // The visitor is the only one to write to seen, so an empty text proves it was not
            // called for an absent key.
            ASSERT_EQ(seen, i < count ? key : "") << key;
        }
    }
}

TEST_F(IndexListTest, ConcurrentAddsAndLookups) {
    auto list = ByName();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            (void)list->ItemByKey("t1-10");
            (void)list->Items(list->Count() / 2);
            // Asked for without the lock while the writers grow the table.
            const std::string key = "t2-7";
            const uint32_t hash = list->AskForKey(key);
            (void)list->VisitKey(key, hash, 64, [](const TStreamable&, int) {});
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t. It is part
        // of each key, so the four writers never collide and all 2,000 items are taken.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) list->Add(Item('t' + std::to_string(t) + "-" + std::to_string(i)));
        });
    }
    // The writers finish before the reader is told to stop, so look-ups go on for as long as the
    // table grows.
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(list->Count(), 2000);
    const auto names = Names(*list);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), platform::KeyLess{}));
}

TEST_F(IndexListTest, SaveAndLoadRecordTracebackEntries) {
    TTestQ queue;
    TStreamWriter writer;
    queue.SaveToStream(writer);
    TStreamReader reader(writer.Data());
    queue.LoadFromStream(reader, true);
    const std::string dump = dir_.File("dump.txt");
    std::FILE* file = std::fopen(dump.c_str(), "w");
    ASSERT_NE(file, nullptr);
    DumpTraceback(file);
    // Closing the file flushes what is buffered, so it has to happen before the dump is read back.
    std::fclose(file);
    EXPECT_TRUE(test::ContainsInOrder(test::SplitLines(test::ReadFile(dump)),
                                      {"Start: SaveToStream: Test Items", "Exit:  SaveToStream: Test Items",
                                       "Start: LoadFromStream: Test Items", "Exit:  LoadFromStream: Test Items"}));
}

}  // namespace
}  // namespace ruvo
