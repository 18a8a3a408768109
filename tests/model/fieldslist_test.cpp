/*
 * Tests a field list that is filled from "Name=Value" text or by adding fields, looked up by name
 * and occurrence, and encoded back to text. Parse tests send text through Parsed and then check
 * names, counts and values; send tests add fields one by one and compare the result of Encoded.
 * Both directions share the group framing, in which repeated <SG=n| ... EG>=n| blocks correspond
 * to value indexes 0, 1, 2 of each member field. The log tests need a fixture that opens the trace
 * log before a list is filled, since they search the text written while parsing.
 */
#include "model/fieldslist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/log.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace ruvo {
namespace {

// Items joined with SOH behind each, "|" standing for SOH in the test texts.
std::string Soh(std::string text) {
    for (char& c : text) {
        if (c == '|') c = kSOH;
    }
    return text;
}

// AppendEncoding adds to the string it is given, so each call starts from an empty one.
std::string Encoded(const TFieldsList& list) {
    std::string out;
    list.AppendEncoding(out);
    return out;
}

TFieldsList Parsed(const std::string& text) {
    TFieldsList list;
    list.SetFields(Soh(text));
    return list;
}

TEST(FieldsListParseTest, NamesMatchWithoutRegardToCase) {
    const TFieldsList list = Parsed("Msg=3625|Sts=0|");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetField("msg"), "3625");
    EXPECT_EQ(list.GetField("STS"), "0");
    // The bytes C9 and E9 are the upper and lower case of the same Latin-1 letter, so folding
    // ASCII alone would miss this field.
    EXPECT_EQ(Parsed("\xC9t=1|").GetField("\xE9T"), "1");  // Latin-1 letters fold too
}

TEST(FieldsListParseTest, ItemsWithoutEqualsAndTrailingTextAreDropped) {
    // "D=" has an equals sign but no separator behind it, so it counts as unfinished text. That
    // leaves A and C, hence the count of 2.
    const TFieldsList list = Parsed("A=1|B|C=x=y|D=");
    EXPECT_EQ(list.GetField("A"), "1");
    EXPECT_EQ(list.IndexOf("B"), -1);
    EXPECT_EQ(list.GetField("C"), "x=y");  // the first "=" ends the name
    EXPECT_EQ(list.IndexOf("D"), -1);
    EXPECT_EQ(list.Count(), 2);
}

TEST(FieldsListParseTest, ValuesAreTrimmedAndBlankValuesAbsent) {
    const TFieldsList list = Parsed("A=   |B=  x y \t|");
    // A value of blanks stores nothing, and reading a field without values gives an empty string
    // instead of an error.
    EXPECT_EQ(list.ValueCount("A"), 0);
    EXPECT_EQ(list.GetField("A"), "");
    EXPECT_EQ(list.GetField("B"), "x y");
}

TEST(FieldsListParseTest, PlainRepeatsAppend) {
    const TFieldsList list = Parsed("OID=1|OID=2|OID=3|");
    EXPECT_EQ(list.ValueCount("OID"), 3);
    EXPECT_EQ(list.GetField("OID", 2), "3");
    // Indexes are zero-based; one past the end and a negative one both read as empty.
    EXPECT_EQ(list.GetField("OID", 3), "");
    EXPECT_EQ(list.GetField("OID", -1), "");
    EXPECT_EQ(list.Object(0).GroupId, -1);
}

TEST(FieldsListParseTest, GroupMembersKeepTheirOccurrence) {
    // Set only in the second occurrence: an empty value 0, the value at 1.
    TFieldsList list = Parsed("Msg=3658|<SG=5|N=a|EG>=5|<SG=5|N=b|M=m2|EG>=5|");
    // M is first met in occurrence 2, so index 0 is filled with an empty value. Without it "m2"
    // would sit at index 0 and seem to belong to the order of N=a.
    EXPECT_EQ(list.ValueCount("M"), 2);
    EXPECT_EQ(list.GetField("M", 0), "");
    EXPECT_EQ(list.GetField("M", 1), "m2");
    EXPECT_EQ(list.GetField("N", 1), "b");

    // Set in the first and third only: the third's value stays at index 2.
    list = Parsed("<SG=5|M=m1|EG>=5|<SG=5|N=x|EG>=5|<SG=5|M=m3|EG>=5|");
    EXPECT_EQ(list.ValueCount("M"), 3);
    EXPECT_EQ(list.GetField("M", 0), "m1");
    EXPECT_EQ(list.GetField("M", 1), "");
    EXPECT_EQ(list.GetField("M", 2), "m3");
    EXPECT_EQ(list.GetField("N", 0), "");
    EXPECT_EQ(list.GetField("N", 1), "x");

    // A new plain field behind a group takes the group's last occurrence.
    list = Parsed("Msg=1|<SG=1|A=1|EG>=1|<SG=1|A=2|EG>=1|Tail=t|Msg=2|");
    // Two occurrences of group 1 came before, so the new field Tail lands at index 1. Msg already
    // has a value at index 0, and its repeat goes to index 1 as well.
    EXPECT_EQ(list.GetField("Tail", 1), "t");
    EXPECT_EQ(list.GetField("Msg", 1), "2");
}

TEST(FieldsListParseTest, AnotherGroupNumberStartsAgainAtOne) {
    // The occurrence count belongs to the current run of one group number. The change to group 2
    // puts B at index 0, and the return to group 1 starts over, so C is at index 0 and not at 2.
    const TFieldsList list = Parsed("<SG=1|A=1|EG>=1|<SG=1|A=2|EG>=1|<SG=2|B=x|EG>=2|<SG=1|C=c|EG>=1|");
    EXPECT_EQ(list.GetField("A", 1), "2");
    EXPECT_EQ(list.GetField("B", 0), "x");
    EXPECT_EQ(list.GetField("C", 0), "c");
}

TEST(FieldsListParseTest, NoValueBeyondIndex255) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "V=" + std::to_string(i) + "|";
    const TFieldsList list = Parsed(text);
    // All 300 values are stored; the limit applies to GetField, while ValueAt still reaches index
    // 299.
    EXPECT_EQ(list.ValueCount("V"), 300);
    EXPECT_EQ(list.GetField("V", 255), "255");
    EXPECT_EQ(list.GetField("V", 256), "");
    EXPECT_EQ(list.ValueAt(0, 299), "299");
}

TEST(FieldsListParseTest, ManyFieldsStayInOrderAndFindable) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += 'F' + std::to_string(i) + "=v" + std::to_string(i) + "|";
    TFieldsList list = Parsed(text);
    ASSERT_EQ(list.Count(), 500);
    for (int i = 0; i < 500; i += 37) {
        EXPECT_EQ(list.IndexOf('f' + std::to_string(i)), i);
        EXPECT_EQ(list.Name(i), 'F' + std::to_string(i));
        EXPECT_EQ(list.GetField('F' + std::to_string(i)), 'v' + std::to_string(i));
    }
    // Deleting shifts the later fields down by one, so lookup by name has to follow: F11 moves
    // from index 11 to 10, and F499 must still be found.
    list.Delete(10);
    EXPECT_EQ(list.IndexOf("F10"), -1);
    EXPECT_EQ(list.IndexOf("F11"), 10);
    EXPECT_EQ(list.GetField("F499"), "v499");

    // A list reused for the next body holds that body alone.
    list.SetFields(Soh("Msg=3601|"));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOf("F1"), -1);
}

TEST(FieldsListParseTest, ValuesOfEveryLengthEndAtTheirSeparator) {
    // Values of 1 to 24 bytes behind names of 1 to 3, so that a value's end falls on
    // every byte of an eight-byte step and in the short tail of the text.
    for (std::size_t nameLength = 1; nameLength <= 3; ++nameLength) {
        std::string text;
        for (std::size_t length = 1; length <= 24; ++length) {
            text += std::string(nameLength, 'N') + std::to_string(length) + '=';
            // The starting letter depends on the length, so a value cut short or taken from a
            // neighbour differs from the expected one: length 1 gives "b", length 3 gives "def".
            for (std::size_t k = 0; k < length; ++k) text += static_cast<char>('a' + (k + length) % 26);
            text += kSOH;
        }
        // Cuts off 30 bytes down to none. With one-letter names the last item takes 29 bytes, so
        // the deepest cut also removes the separator of the item before it.
        for (std::size_t cut = text.size() - 30; cut <= text.size(); ++cut) {
            TFieldsList list;
            list.SetFields(std::string_view(text).substr(0, cut));
            for (std::size_t length = 1; length <= 24; ++length) {
                const std::string name = std::string(nameLength, 'n') + std::to_string(length);
                const std::size_t at = text.find(std::string(nameLength, 'N') + std::to_string(length) + '=');
                const std::size_t end = text.find(kSOH, at);
                // A value is expected only if its separator lies inside the cut; otherwise the
                // item is unfinished and reads as empty.
                const std::string want = end < cut ? text.substr(end - length, length) : "";
                EXPECT_EQ(list.GetField(name), want) << name << " cut at " << cut;
            }
        }
    }
}

TEST(FieldsListParseTest, FromBufferStopsAtZeroOrLength) {
    TFieldsList list;
    // The literal is split because "\x01B" would be read as one longer hex escape. The zero byte
    // in the middle hides C from a parse that stops there.
    const char text[] = "A=1\x01" "B=2\x01\0C=3\x01";
    list.SetFieldsFromBuffer(text, sizeof text - 1);
    EXPECT_EQ(list.Count(), 2);
    list.SetFieldsFromBuffer(text, 4);
    EXPECT_EQ(list.Count(), 1);
    list.SetFieldsFromBuffer(text, 0);  // up to the zero byte
    EXPECT_EQ(list.Count(), 2);
    // A null buffer empties the list whatever length is given, so the two fields of the previous
    // call are gone.
    list.SetFieldsFromBuffer(nullptr, 5);
    EXPECT_EQ(list.Count(), 0);
}

TEST(FieldsListParseTest, CopiesAreIndependent) {
    TFieldsList original = Parsed("A=1|B=2|");
    TFieldsList copy = original;
    original.SetFields(Soh("C=3|"));
    EXPECT_EQ(copy.GetField("B"), "2");
    EXPECT_EQ(copy.IndexOf("C"), -1);
    // A already holds "1", so the added value goes to index 1.
    copy.AddField("A", copy.FieldView("B"));  // a value taken from the list itself
    EXPECT_EQ(copy.GetField("A", 1), "2");
}

class FieldsListLogTest : public test::LibraryTest {
protected:
    void SetUp() override {
        // The base class sets up first; the trace log is opened on top of that.
        test::LibraryTest::SetUp();
        OpenTraceLog();
    }
};

TEST_F(FieldsListLogTest, BadGroupNumberDropsTheWholeList) {
    TFieldsList list;
    list.SetFields(Soh("Msg=3658|A=1|<SG=x|B=2|"));
    // A=1 stood before the bad group number and is dropped too, so a caller never sees half a
    // body. The failure reaches the error log and does not leave SetFields as an exception.
    EXPECT_EQ(list.Count(), 0);
    const std::string report = ErrorLog();
    EXPECT_NE(report.find("Sender      : TFieldsList"), std::string::npos) << report;
    EXPECT_NE(report.find("'x' is not a valid integer value"), std::string::npos) << report;
}

TEST_F(FieldsListLogTest, TraceLineMasksSecrets) {
    TFieldsList list;
    list.SetFields(Soh("Msg=3624|EnT=K3Y|pwd=hunter2|Txt=ok|"));
    // Masking touches the log line alone; the list keeps the real value. The mask is eight
    // asterisks for both the three-byte and the seven-byte value, so it does not show their
    // length.
    EXPECT_EQ(list.GetField("EnT"), "K3Y");
    const std::string log = TraceLog();
    EXPECT_NE(log.find(Soh("TFieldsList.SetFields: Msg=3624|EnT=********|pwd=********|Txt=ok|")),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("K3Y"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

TEST(FieldsListMaskTest, OnlyTheValuesOfSecretNamesAreMasked) {
    const struct {
        const char* body;
        const char* masked;
    } cases[] = {
        {"Pwd=a|", "Pwd=********|"},
        {"Msg=1|NPW=b|Txt=c|", "Msg=1|NPW=********|Txt=c|"},
        {"Msg=1|ent=K3Y", "Msg=1|ent=********"},          // the last item, no separator behind it
        {"Pwd=|EnT=x|", "Pwd=********|EnT=********|"},    // an empty value too
        {"Pwdx=a|xPwd=b|Pw=c|", "Pwdx=a|xPwd=b|Pw=c|"},   // other names
        {"Txt=Pwd=a|Pwd|", "Txt=Pwd=a|Pwd|"},             // a secret's name inside a value, one without "="
        {"A=B=C|Pwd=x=y|", "A=B=C|Pwd=********|"},
        {"||Pwd=z||", "||Pwd=********||"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskSecretValues(Soh(c.body)), Soh(c.masked)) << c.body;
        // The appending form must leave the text already in the string alone and add the same
        // result as MaskSecretValues behind it.
        std::string appended = "head ";
        AppendMaskedValues(appended, Soh(c.body));
        EXPECT_EQ(appended, "head " + Soh(c.masked)) << c.body;
    }
}

TEST_F(FieldsListLogTest, ParseTraceCanBeTurnedOff) {
    TFieldsList list;
    list.SetParseTrace(false);
    list.SetFields(Soh("Msg=3658|C=QUIET|"));
    EXPECT_EQ(list.GetField("C"), "QUIET");
    list.SetParseTrace(true);
    list.SetFields(Soh("Msg=3601|C=LOUD|"));
    const std::string log = TraceLog();
    EXPECT_EQ(log.find("QUIET"), std::string::npos);
    // Finding the second body shows that the log was being written, so the absence of the first
    // comes from the switch.
    EXPECT_NE(log.find("LOUD"), std::string::npos);
    // A list without secrets stands in its line as it came, behind the line's head.
    EXPECT_NE(log.find(Soh(" TFieldsList.SetFields: Msg=3601|C=LOUD|") + platform::kLineEnd), std::string::npos) << log;
}

TEST(FieldsListSendTest, EncodesTheGroupExample) {
    TFieldsSendList list;
    list.AddField("Msg", "3365");
    list.AddField("Ex", "X");
    // Values are added field by field here, yet encoding goes by occurrence: the first values of L
    // and P form one block, the second values the next.
    for (const char* value : {"1", "2"}) list.AddGroupField("L", value, 1);
    for (const char* value : {"a", "b"}) list.AddGroupField("P", value, 1);
    EXPECT_EQ(list.EncodeField(0), Soh("Msg=3365|"));
    EXPECT_EQ(list.EncodeGroups(2), Soh("<SG=1|L=1|P=a|EG>=1|<SG=1|L=2|P=b|EG>=1|"));
    EXPECT_EQ(Encoded(list), Soh("Msg=3365|Ex=X|<SG=1|L=1|P=a|EG>=1|<SG=1|L=2|P=b|EG>=1|"));
    EXPECT_EQ(list.EncodeField(9), "");
}

TEST(FieldsListSendTest, FieldsAfterAGroupFollowIt) {
    TFieldsSendList list;
    list.AddField("Msg", "3365");
    for (const char* leg : {"A", "B"}) {
        list.AddGroupField("X1", leg, 1);
        list.AddGroupField("X2", std::string(leg) + "2", 1);
    }
    list.AddField("Usr", "trader");
    // The whole group is written where its first member stands, so Usr, added later, comes behind
    // both blocks.
    EXPECT_EQ(Encoded(list), Soh("Msg=3365|<SG=1|X1=A|X2=A2|EG>=1|<SG=1|X1=B|X2=B2|EG>=1|Usr=trader|"));
}

TEST(FieldsListSendTest, EmptyMemberHoldsItsPlace) {
    // Two orders in group 2; the first has no GTD.
    TFieldsSendList list;
    list.AddField("Msg", "3310");
    // std::pair deduces const char* for the literals, so both pairs have one type despite their
    // different text lengths, as the braced list requires.
    for (const auto& [oid, gtd] : {std::pair{"1", ""}, std::pair{"2", "20240101000000"}}) {
        list.AddGroupField("OID", oid, 2);
        list.AddGroupField("GTD", gtd, 2);
        list.AddGroupField("Ref", "", 2);
    }
    EXPECT_EQ(list.ValueCount("GTD"), 2);
    EXPECT_EQ(list.GetField("GTD", 1), "20240101000000");
    // Empty values take up an index but are not written. Without the placeholder the date would
    // move to index 0 and go out with order 1. Ref is empty in both orders and appears in neither.
    EXPECT_EQ(Encoded(list), Soh("Msg=3310|<SG=2|OID=1|EG>=2|<SG=2|OID=2|GTD=20240101000000|EG>=2|"));
}

TEST(FieldsListSendTest, SingleOccurrenceGroupIsWrittenPlain) {
    TFieldsSendList list;
    list.AddField("Msg", "3365");
    list.AddGroupField("X1", "A", 1);
    list.AddField("Usr", "u");
    // A group whose members have one value each needs no frame, so X1 goes out like a plain field.
    EXPECT_EQ(Encoded(list), Soh("Msg=3365|X1=A|Usr=u|"));
}

TEST(FieldsListSendTest, UngroupedRepeatGoesOutOnce) {
    TFieldsSendList list;
    list.AddGroupField("OID", "1", 2);
    list.AddGroupField("OID", "2", 2);
    list.AddGroupField("ERf", "p", 2);
    list.AddField("ERf", "s");  // the secondary's, without a group
    // Adding without a group resets the group of the entire field, including the value "p" added
    // under group 2. A field without a group is encoded with its first value, so "s" is not sent.
    EXPECT_EQ(list.Object(1).GroupId, -1);
    EXPECT_EQ(Encoded(list), Soh("<SG=2|OID=1|EG>=2|<SG=2|OID=2|EG>=2|ERf=p|"));
}

TEST(FieldsListSendTest, AddFieldRules) {
    TFieldsSendList list;
    list.AddField("A", "  padded  ");
    EXPECT_EQ(list.GetField("A"), "padded");
    list.AddField("B", "");
    EXPECT_EQ(list.IndexOf("B"), -1);
    list.AddField("A", "   ", false, -1, -1);  // a plain field's empty value changes nothing
    EXPECT_EQ(list.ValueCount("A"), 1);
    EXPECT_EQ(list.Object(0).GroupId, -1);
    list.AddGroupField("A", "   ", 7);  // a member's empty value holds its place
    EXPECT_EQ(list.ValueCount("A"), 2);
    EXPECT_EQ(list.Object(0).GroupId, 7);
    // With true the value replaces the one at index 0 instead of being appended: the count stays
    // 2, and the group goes back from 7 to -1.
    list.AddField("A", "new", true, -1, -1);
    EXPECT_EQ(list.GetField("A", 0), "new");
    EXPECT_EQ(list.ValueCount("A"), 2);
    EXPECT_EQ(list.Object(0).GroupId, -1);
    // Occurrence 3 is one-based and means index 2, so two empty values are put in front and the
    // count is 3.
    list.AddField("C", "third", false, 3, 3);  // a new field at its occurrence
    EXPECT_EQ(list.ValueCount("C"), 3);
    EXPECT_EQ(list.GetField("C", 2), "third");
}

TEST(FieldsListSendTest, NoCallerCanInjectFields) {
    TFieldsSendList list;
    // Each separator and zero byte inside a value becomes a space, so "Msg=3303" stays part of Txt
    // instead of being read as a field of its own. The two spaces before "x" come from the second
    // separator and the zero byte.
    list.AddField("Txt", std::string("hi\x01Msg=3303\x01", 12) + std::string(1, '\0') + "x");
    EXPECT_EQ(Encoded(list), Soh("Txt=hi Msg=3303  x|"));
}

}  // namespace
}  // namespace ruvo
