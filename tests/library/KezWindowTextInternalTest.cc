// The text console's model: the edit rule and the typing triggers, appended lines and their
// limits, scrolling, the selection; and the plain functions without an X display.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "KezApp.h"
#include "KezHeap.h"
#include "KezWindowTextInternal.h"

namespace {

/// Every trigger fired, as "c:<char>", "w:<word>" or "l:<line>".
std::vector<std::string> gFired;

void record(const char *kind, KezText text) {
  KezRetain(text);
  gFired.push_back(std::string(kind) + text);
  KezRelease(text);
}
void onLine(KezText text) { record("l:", text); }
void onWord(KezText text) { record("w:", text); }
void onCharacter(KezText text) { record("c:", text); }

class KezTextConsoleModelTest : public testing::Test {
 protected:
  void SetUp() override {
    gFired.clear();
    model_.enableTriggers(onLine, onWord, onCharacter);
  }
  void typeEach(const std::u16string &keys) {
    for (char16_t key : keys) EXPECT_TRUE(model_.type(std::u16string(1, key)));
  }
  KezTextConsoleModel model_;
};

using Fired = std::vector<std::string>;

TEST_F(KezTextConsoleModelTest, TypingFiresCharactersWordsAndLinesInOrder) {
  struct Case {
    const char *name;
    const char *appended;  // a line appended first, or NULL
    std::u16string keys;   // typed one at a time
    Fired fired;
  } cases[] = {
      {"a word and a line", nullptr, u"ab c\n",
       {"c:a", "c:b", "c: ", "w:ab", "c:c", "c:\n", "w:c", "l:ab c"}},
      {"a second space gives no word", nullptr, u"ab  ", {"c:a", "c:b", "c: ", "w:ab", "c: "}},
      {"an empty line gives no line", nullptr, u"\n", {"c:\n"}},
      {"a tab ends a word", nullptr, u"x\t", {"c:x", "c:\t", "w:x"}},
      {"the line starts after the appended text", "hello", u"ab\n", {"c:a", "c:b", "c:\n", "w:ab", "l:ab"}},
      {"the word is the typed one, not the appended line", "one two", u"x ", {"c:x", "c: ", "w:x"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    model_.clear();
    if (c.appended) {
      ASSERT_TRUE(model_.appendLine(c.appended));
    }
    gFired.clear();
    typeEach(c.keys);
    EXPECT_EQ(gFired, c.fired);
  }
}

TEST_F(KezTextConsoleModelTest, APasteReportsTheWordsOfTheTextBeforeIt) {
  typeEach(u"ab");
  gFired.clear();
  EXPECT_TRUE(model_.type(u"x y"));
  EXPECT_EQ(gFired, (Fired{"c:x", "c: ", "w:ab", "c:y"}));
  EXPECT_EQ(model_.textUtf8(), "abx y");

  // A newline inside the paste reports the line before the paste.
  gFired.clear();
  EXPECT_TRUE(model_.type(u"\nz"));
  EXPECT_EQ(gFired, (Fired{"c:\n", "w:y", "l:abx y", "c:z"}));
}

TEST_F(KezTextConsoleModelTest, OnlyChangesAtTheEndAreAccepted) {
  ASSERT_TRUE(model_.appendLine("abc"));  // "abc\n", 4 units
  gFired.clear();
  struct Case {
    const char *name;
    KezTextConsoleRange range;
    std::u16string replacement;
    bool accepted;
  } cases[] = {
      {"backspace at the end", {3, 1}, u"", false},
      {"typing in the middle", {1, 0}, u"x", false},
      {"replacing everything", {0, 4}, u"x", false},
      {"past the end", {5, 0}, u"x", false},
      {"a range running past the end", {4, 9}, u"x", false},
      {"deleting nothing at the end", {4, 0}, u"", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_.replace(c.range, c.replacement), c.accepted);
    EXPECT_EQ(model_.textUtf8(), "abc\n");
  }
  EXPECT_TRUE(gFired.empty());

  // The keys: Backspace is refused; typing while everything is selected is refused too.
  EXPECT_FALSE(model_.deleteBackward());
  model_.selectAll();
  EXPECT_FALSE(model_.type(u"x"));
  EXPECT_EQ(model_.textUtf8(), "abc\n");
  EXPECT_TRUE(gFired.empty());
}

TEST_F(KezTextConsoleModelTest, TriggersOffAcceptWithoutFiring) {
  model_.disableTriggers();
  EXPECT_FALSE(model_.triggersEnabled());
  typeEach(u"ab c\n");
  EXPECT_EQ(model_.textUtf8(), "ab c\n");
  EXPECT_TRUE(gFired.empty());
  // Enabled again, they fire.
  model_.enableTriggers(onLine, onWord, onCharacter);
  typeEach(u"d");
  EXPECT_EQ(gFired, (Fired{"c:d"}));
}

TEST_F(KezTextConsoleModelTest, ACharacterOutsideTheBasicPlaneFiresOnceAsValidText) {
  // U+1F600 is two UTF-16 units; it is reported as one character, never as two halves.
  EXPECT_TRUE(model_.type(u"\U0001F600"));
  EXPECT_EQ(gFired, (Fired{"c:\xF0\x9F\x98\x80"}));
  EXPECT_EQ(model_.text().size(), 2u);
  EXPECT_EQ(model_.textUtf8(), "\xF0\x9F\x98\x80");
}

// ---- Appended lines

std::vector<std::string> gLog;
void observeLog(const char *message, void *) { gLog.push_back(message); }

TEST(KezTextConsoleAppend, LinesAreCheckedAndEndInANewline) {
  struct Case {
    const char *name;
    const char *text;
    bool accepted;
    const char *stored;  // UTF-8 text after the append
  } cases[] = {
      {"NULL counts as empty", nullptr, true, "\n"},
      {"empty", "", true, "\n"},
      {"ASCII", "hello", true, "hello\n"},
      {"two-byte and four-byte characters", "h\xC3\xA9 \xF0\x9F\x98\x80", true, "h\xC3\xA9 \xF0\x9F\x98\x80\n"},
      {"an embedded newline", "a\nb", true, "a\nb\n"},
      {"a stray continuation byte", "a\x80", false, ""},
      {"an invalid lead byte", "\xFF", false, ""},
      {"an overlong slash", "\xC0\xAF", false, ""},
      {"a surrogate", "\xED\xA0\x80", false, ""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, ""},
      {"a sequence cut short", "\xE2\x82", false, ""},
  };
  KezLog_addObserver(observeLog, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KezTextConsoleModel model;
    gLog.clear();
    EXPECT_EQ(model.appendLine(c.text), c.accepted);
    EXPECT_EQ(model.textUtf8(), c.stored);
    if (c.accepted) {
      EXPECT_TRUE(gLog.empty());
    } else {
      ASSERT_EQ(gLog.size(), 1u);
      EXPECT_NE(gLog[0].find("Warning: Attempting to write non-UTF-8 text to a console window.  Ignoring."),
                std::string::npos)
          << gLog[0];
    }
  }
  KezLog_removeObserver(observeLog, nullptr);
}

TEST(KezTextConsoleAppend, ParagraphsFollowTheTextAndClearEmptiesIt) {
  KezTextConsoleModel model;
  model.setRowCounter([](std::u16string_view paragraph) { return (uint32_t)(paragraph.size() / 10 + 1); });
  model.setRowHeight(10);
  ASSERT_TRUE(model.appendLine("short"));
  ASSERT_TRUE(model.appendLine("a paragraph of 25 units.."));  // three rows
  ASSERT_TRUE(model.type(u"typed"));
  ASSERT_EQ(model.paragraphs().size(), 3u);
  EXPECT_EQ(model.paragraphs()[1].location, 6u);
  EXPECT_EQ(model.paragraphs()[1].length, 25u);
  EXPECT_EQ(model.paragraphs()[1].rows, 3u);
  EXPECT_EQ(model.paragraphs()[2].length, 5u);
  EXPECT_DOUBLE_EQ(model.contentHeight(), 50);

  model.clear();
  EXPECT_TRUE(model.text().empty());
  EXPECT_EQ(model.paragraphs().size(), 1u);
  EXPECT_DOUBLE_EQ(model.contentHeight(), 10);
  EXPECT_DOUBLE_EQ(model.scrollTop(), 0);
}

TEST(KezTextConsoleScroll, AppendingFollowsTheEndOnlyFromTheBottom) {
  KezTextConsoleModel model;
  model.setRowHeight(10);
  model.setViewHeight(100);
  // While the text fits, the view is at the bottom and stays at 0.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(model.appendLine("line"));
  EXPECT_TRUE(model.isScrolledToBottom());
  EXPECT_DOUBLE_EQ(model.scrollTop(), 0);
  // Past the view's height the bottom stays in view: 30 lines and the empty last row.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(model.appendLine("line"));
  EXPECT_DOUBLE_EQ(model.contentHeight(), 310);
  EXPECT_DOUBLE_EQ(model.scrollTop(), 210);
  EXPECT_TRUE(model.isScrolledToBottom());

  // Scrolled up, appending leaves the position alone.
  model.scrollBy(-50);
  EXPECT_FALSE(model.isScrolledToBottom());
  ASSERT_TRUE(model.appendLine("more"));
  EXPECT_DOUBLE_EQ(model.scrollTop(), 160);
  // Less than a pixel from the bottom counts as the bottom.
  model.scrollTo(model.contentHeight() - 100 - 0.5);
  EXPECT_TRUE(model.isScrolledToBottom());
  ASSERT_TRUE(model.appendLine("more"));
  EXPECT_DOUBLE_EQ(model.scrollTop(), model.contentHeight() - 100);

  // Scrolling stays within the content, whatever it is asked.
  struct Case {
    double to, expected;
  } cases[] = {{-5, 0}, {1e300, model.contentHeight() - 100}, {NAN, 0}, {40, 40}};
  for (const auto &c : cases) {
    model.scrollTo(c.to);
    EXPECT_DOUBLE_EQ(model.scrollTop(), c.expected) << c.to;
  }
}

TEST(KezTextConsoleScroll, TypingScrollsTheInsertionPointIntoView) {
  KezTextConsoleModel model;
  model.setRowHeight(10);
  model.setViewHeight(100);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(model.appendLine("line"));
  ASSERT_DOUBLE_EQ(model.scrollTop(), 210);
  // Typing on the last row while it is in view scrolls nothing; a new row from Return comes
  // into view with it, as every typed character does from anywhere else.
  struct Step {
    double scrollFirst;  // NAN: leave the view where it is
    std::u16string typed;
    bool accepted;
    double expectedTop;
  } steps[] = {
      {NAN, u"a", true, 210}, {NAN, u"\n", true, 220}, {0, u"b", true, 220}, {50, u"\n", true, 230},
      {120, u"\t", true, 230},
  };
  for (const Step &step : steps) {
    if (!std::isnan(step.scrollFirst)) model.scrollTo(step.scrollFirst);
    EXPECT_EQ(model.type(step.typed), step.accepted);
    EXPECT_DOUBLE_EQ(model.scrollTop(), step.expectedTop);
    EXPECT_TRUE(model.isScrolledToBottom());
  }
  // A refused change (a selection away from the end is replaced) leaves the view alone.
  model.setSelection(KezTextConsoleRange{0, 2});
  model.scrollTo(40);
  EXPECT_FALSE(model.type(u"z"));
  EXPECT_DOUBLE_EQ(model.scrollTop(), 40);
}

TEST(KezTextConsoleSelection, CopyNeedsASelection) {
  KezTextConsoleModel model;
  ASSERT_TRUE(model.appendLine("h\xC3\xA9llo"));
  EXPECT_FALSE(model.canCopy());
  model.selectAll();
  EXPECT_TRUE(model.canCopy());
  EXPECT_EQ(model.selectedTextUtf8(), "h\xC3\xA9llo\n");
  model.setSelection(KezTextConsoleRange{1, 100});  // kept within the text
  EXPECT_EQ(model.selection(), (KezTextConsoleRange{1, 5}));
  model.clear();
  EXPECT_FALSE(model.canCopy());
}

// ---- Without an X display

TEST(KezTextConsoleWithoutDisplay, MakeFailsClearlyAndTheFunctionsAcceptNull) {
  unsetenv("DISPLAY");
  KezApp_init(true);
  if (KezApp_isWindowSystemAvailable()) GTEST_SKIP() << "the window system was set up before the test";
  gLog.clear();
  KezLog_addObserver(observeLog, nullptr);
  KezWindowText window = KezWindowText_make();
  KezLog_removeObserver(observeLog, nullptr);
  EXPECT_EQ(window, nullptr);
  bool logged = false;
  for (const auto &line : gLog) logged |= line.find("Error: Couldn't open the text console window") != std::string::npos;
  EXPECT_TRUE(logged);
  // Lines for no window are dropped.
  KezWindowText_enableTriggers(window, onLine, onWord, onCharacter);
  KezWindowText_appendLine(window, "dropped");
  KezWindowText_clear(window);
  KezWindowText_disableTriggers(window);
  KezWindowText_close(window);
}

}  // namespace
