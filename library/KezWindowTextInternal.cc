// The text console window: its text model, its window and the plain functions of its owners.
#include "KezWindowFade.h"
#include "KezWindowTextInternal.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stdlib.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezGlContext.h"
#include "KezHeap.h"
#include "KezWindowMenus.h"
#include "KezPlatformText.h"
#include "KezPlatformWindow.h"
#include "KezRuntimeCompositionState.h"

extern "C" {
const char *KezWindowTextInternal__moduleDetails =
    "{\"title\": \"KezWindowTextInternal\", \"dependencies\": [\"KezPlatformText\", \"KezPlatformWindow\"]}";
}

namespace {

// ---- UTF-8 and UTF-16

/// Decodes strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF) into UTF-16.
bool decodeUtf8(const char *s, std::u16string &out) {
  // On a false return, out may already hold the characters decoded before the bad byte, so a
  // caller must discard it. The terminating NUL ends the loop and also fails the continuation
  // test, so a sequence cut short never reads past the end of the string.
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  while (*p) {
    char32_t c = *p;
    int extra = 0;
    if (c < 0x80) {
      // Lead bytes 0xc0 and 0xc1 could only start overlong two-byte forms, which is why this range
      // begins at 0xc2. Stray continuation bytes (0x80 to 0xbf) match no branch and are refused.
      extra = 0;
    } else if (c >= 0xc2 && c <= 0xdf) {
      extra = 1;
      c &= 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      extra = 2;
      c &= 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3;
      c &= 0x07;
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      c = (c << 6) | (*p & 0x3f);
    }
    // The lead byte alone can't rule out every overlong form, surrogate or value past the limit,
    // so the finished value is checked against its length here.
    if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10ffff)) || (c >= 0xd800 && c <= 0xdfff))
      return false;
    if (c >= 0x10000) {
      // Example: U+1F600 becomes 0xF600 here; its top ten bits (0x3D) give 0xD83D and its low ten
      // bits (0x200) give 0xDE00.
      c -= 0x10000;
      out.push_back((char16_t)(0xd800 + (c >> 10)));
      out.push_back((char16_t)(0xdc00 + (c & 0x3ff)));
    } else {
      out.push_back((char16_t)c);
    }
  }
  return true;
}

// Lone surrogates come out as U+FFFD, so the result is valid UTF-8 even when a selection or a
// substring cuts a pair in half.
std::string encodeUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      c = 0xfffd;  // a lone surrogate
    }
    if (c < 0x80) {
      out.push_back((char)c);
    } else if (c < 0x800) {
      out.push_back((char)(0xc0 | (c >> 6)));
      out.push_back((char)(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      out.push_back((char)(0xe0 | (c >> 12)));
      out.push_back((char)(0x80 | ((c >> 6) & 0x3f)));
      out.push_back((char)(0x80 | (c & 0x3f)));
    } else {
      out.push_back((char)(0xf0 | (c >> 18)));
      out.push_back((char)(0x80 | ((c >> 12) & 0x3f)));
      out.push_back((char)(0x80 | ((c >> 6) & 0x3f)));
      out.push_back((char)(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

/// The code point at i and the number of units it takes.
char32_t codePointAt(std::u16string_view s, size_t i, size_t *units) {
  char32_t c = s[i];
  if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] <= 0xdfff) {
    *units = 2;
    return 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
  }
  *units = 1;
  return c;
}

/// The index just after the last character of `text` matching `match`, or 0 when none does.
size_t startAfterLast(std::u16string_view text, bool (*match)(char32_t)) {
  // Searches from the end, so the cost depends on the length of the last word or line and not on
  // the whole text. When the last unit itself matches, the result is text.size(), which callers
  // read as "no word" or "no line".
  for (size_t i = text.size(); i > 0; --i) {
    // Surrogate halves are never white space, so each unit can be tested alone.
    if (match(text[i - 1])) return i;
  }
  return 0;
}

}  // namespace

// Covers line feed, vertical tab, form feed, carriage return, next line, and the line and
// paragraph separators. This is wider than textAppended(), which starts a new paragraph at U+000A
// alone.
bool KezTextConsole_isNewline(char32_t c) {
  return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool KezTextConsole_isWhitespaceOrNewline(char32_t c) {
  // Tab and several of the newlines are control characters in Unicode's categories, so the
  // separator test below would miss them.
  if (c == 0x09 || KezTextConsole_isNewline(c)) return true;
  int8_t type = u_charType((UChar32)c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// ---- The model

KezTextConsoleModel::KezTextConsoleModel() { paragraphs_.push_back(Paragraph{}); }

std::string KezTextConsoleModel::textUtf8() const { return encodeUtf8(text_); }

void KezTextConsoleModel::enableTriggers(KezWindowTextTrigger typedLine, KezWindowTextTrigger typedWord,
                                         KezWindowTextTrigger typedCharacter) {
  typedLine_ = typedLine;
  typedWord_ = typedWord;
  typedCharacter_ = typedCharacter;
  triggersEnabled_ = true;
}

// Also drops the function pointers, so nothing stale can be called when triggers are enabled again
// with some of them null.
void KezTextConsoleModel::disableTriggers() {
  triggersEnabled_ = false;
  typedLine_ = typedWord_ = typedCharacter_ = nullptr;
}

// A null trigger is skipped before the text object is made, so no text is created that nobody
// receives.
void KezTextConsoleModel::fire(KezWindowTextTrigger trigger, std::u16string_view text) const {
  if (trigger) trigger(KezText_make(encodeUtf8(text).c_str()));
}

bool KezTextConsoleModel::shouldChangeText(KezTextConsoleRange range, std::u16string_view replacement) {
  // No input method composes text here, so the marked range is always empty.
  const uint32_t markedLength = 0;
  // Only a change that starts at the very end is accepted. This makes everything already in the
  // console read-only to typing, whether it was typed or written by appendLine(). The sum is taken
  // in 64 bits so it can't wrap.
  if ((uint64_t)range.location + markedLength != text_.size()) return false;
  if (!triggersEnabled_) return true;
  if (replacement.empty()) return true;

  // Words and lines come from the text before the change.
  const std::u16string_view before(text_);
  // The triggers run before the text changes. With "one two" in the console, typing a newline
  // fires the character trigger with the newline, then the word trigger with "two", then the line
  // trigger with "one two". `before` is a view into text_, so text_ must not change until this
  // loop ends.
  for (size_t i = 0; i < replacement.size();) {
    size_t units = 1;
    char32_t c = codePointAt(replacement, i, &units);
    fire(typedCharacter_, replacement.substr(i, units));
    if (KezTextConsole_isWhitespaceOrNewline(c)) {
      size_t wordStart = startAfterLast(before, [](char32_t u) { return KezTextConsole_isWhitespaceOrNewline(u); });
      // Nothing fires when the text already ends in white space: a second space in a row ends no
      // word. The line trigger likewise stays quiet for an empty line.
      if (wordStart < before.size()) fire(typedWord_, before.substr(wordStart));
    }
    if (KezTextConsole_isNewline(c)) {
      size_t lineStart = startAfterLast(before, [](char32_t u) { return KezTextConsole_isNewline(u); });
      if (lineStart < before.size()) fire(typedLine_, before.substr(lineStart));
    }
    i += units;
  }
  return true;
}

bool KezTextConsoleModel::replace(KezTextConsoleRange range, std::u16string_view replacement) {
  // The bounds are checked before shouldChangeText(), because that call fires triggers and an
  // impossible range must not be reported as typing.
  if ((uint64_t)range.location + range.length > text_.size()) return false;
  if (!shouldChangeText(range, replacement)) return false;
  // Accepted changes start at the end, so the range is empty and this is an append.
  size_t oldLength = text_.size();
  text_.append(replacement);
  textAppended(oldLength);
  // Leaves an empty selection at the new end, which is where drawNow() puts the caret.
  selection_ = KezTextConsoleRange{(uint32_t)text_.size(), 0};
  return true;
}

bool KezTextConsoleModel::type(std::u16string_view characters) {
  // Without a selection the end of the text is used, not selection_.location, because appendLine()
  // adds text without moving the selection. With a selection the range starts before the end, so
  // replace() refuses it and typing has no effect until the selection is cleared.
  KezTextConsoleRange range = selection_.length ? selection_ : KezTextConsoleRange{(uint32_t)text_.size(), 0};
  if (!replace(range, characters)) return false;
  scrollInsertionPointIntoView();
  return true;
}

bool KezTextConsoleModel::deleteBackward() {
  if (selection_.length) return replace(selection_, u"");
  if (text_.empty()) return false;
  // A character outside the basic plane takes two units, so the range covers the whole surrogate
  // pair. Any such range starts before the end of the text, so shouldChangeText() refuses it and
  // the text stays as it is.
  uint32_t units = text_.size() >= 2 && text_.back() >= 0xdc00 && text_.back() <= 0xdfff ? 2 : 1;
  return replace(KezTextConsoleRange{(uint32_t)text_.size() - units, units}, u"");
}

// Output from the program: it goes around replace(), so no typed trigger fires and the selection
// keeps its place. NULL counts as an empty string and adds a blank line; text that isn't valid
// UTF-8 adds nothing.
bool KezTextConsoleModel::appendLine(const char *utf8) {
  std::u16string line;
  if (!decodeUtf8(utf8 ? utf8 : "", line)) {
    KEZ_LOG("Warning: Attempting to write non-UTF-8 text to a console window.  Ignoring.");
    return false;
  }
  line.push_back(u'\n');
  // Must be asked before the text grows; afterwards the old scroll position would no longer be at
  // the bottom and the view would never follow.
  const bool atBottom = isScrolledToBottom();
  size_t oldLength = text_.size();
  text_.append(line);
  textAppended(oldLength);
  // A view at the bottom follows the text; a view scrolled up stays where it is.
  if (atBottom) scrollToEnd();
  return true;
}

void KezTextConsoleModel::clear() {
  text_.clear();
  selection_ = KezTextConsoleRange{};
  // The list is never left empty: textAppended() takes paragraphs_.back() without a check. The row
  // total is set to match this single paragraph.
  paragraphs_.assign(1, Paragraph{});
  totalRows_ = 1;
  scrollTo(0);
}

void KezTextConsoleModel::setSelection(KezTextConsoleRange range) {
  uint32_t size = (uint32_t)text_.size();
  // The location is clamped first, so the subtraction below can't wrap. With 10 units of text, {8,
  // 5} becomes {8, 2} and {20, 3} becomes {10, 0}.
  range.location = std::min(range.location, size);
  range.length = std::min(range.length, size - range.location);
  selection_ = range;
}

void KezTextConsoleModel::selectAll() { selection_ = KezTextConsoleRange{0, (uint32_t)text_.size()}; }

std::string KezTextConsoleModel::selectedTextUtf8() const {
  return encodeUtf8(std::u16string_view(text_).substr(selection_.location, selection_.length));
}

uint32_t KezTextConsoleModel::countRows(const Paragraph &paragraph) const {
  if (!rowCounter_) return 1;
  // At least one row, so an empty paragraph still takes up a line on screen.
  return std::max<uint32_t>(1, rowCounter_(std::u16string_view(text_).substr(paragraph.location, paragraph.length)));
}

// Updates only what an append can change, and relies on totalRows_ being the sum of all
// paragraphs' rows. Paragraph lengths leave out the newline: appending "ab\ncd\n" to an empty text
// gives paragraphs at 0 (length 2), 3 (length 2) and 6 (length 0).
void KezTextConsoleModel::textAppended(size_t oldLength) {
  // The last paragraph grows; each newline starts another.
  Paragraph *last = &paragraphs_.back();
  // The last paragraph's rows are taken out first because it may wrap differently once it has
  // grown; they are counted again when its new length is known.
  totalRows_ -= last->rows;
  for (size_t i = oldLength; i < text_.size(); ++i) {
    if (text_[i] == u'\n') {
      last->length = (uint32_t)(i - last->location);
      last->rows = countRows(*last);
      totalRows_ += last->rows;
      paragraphs_.push_back(Paragraph{(uint32_t)(i + 1), 0, 1});
      // Taken again after push_back, which can move the elements and leave the old pointer
      // dangling.
      last = &paragraphs_.back();
    }
  }
  last->length = (uint32_t)(text_.size() - last->location);
  last->rows = countRows(*last);
  totalRows_ += last->rows;
}

// The new counter is run on every paragraph at once, so whatever it depends on (wrap width, font)
// must be set before this call. A change to those values later needs another call.
void KezTextConsoleModel::setRowCounter(RowCounter counter) {
  rowCounter_ = std::move(counter);
  totalRows_ = 0;
  for (auto &paragraph : paragraphs_) {
    paragraph.rows = countRows(paragraph);
    totalRows_ += paragraph.rows;
  }
  // Fewer rows can leave the old position past the end, so it is clamped again.
  scrollTo(scrollTop_);
}

void KezTextConsoleModel::setRowHeight(double rowHeight) {
  // Falls back to 1 so that content height and scrolling never work with a zero, negative or
  // non-finite row.
  rowHeight_ = std::isfinite(rowHeight) && rowHeight > 0 ? rowHeight : 1;
  scrollTo(scrollTop_);
}

void KezTextConsoleModel::setViewHeight(double viewHeight) {
  viewHeight_ = std::isfinite(viewHeight) && viewHeight > 0 ? viewHeight : 0;
  scrollTo(scrollTop_);
}

double KezTextConsoleModel::contentHeight() const { return totalRows_ * rowHeight_; }

void KezTextConsoleModel::scrollTo(double top) {
  // With 50 rows of 15 and a view of 600, the content is 750 high and the top can go down to 150.
  // Content shorter than the view can't scroll at all.
  double maximum = std::max(0.0, contentHeight() - viewHeight_);
  scrollTop_ = std::isfinite(top) ? std::clamp(top, 0.0, maximum) : 0;
}

// Deliberately asks for more than the maximum and lets scrollTo() clamp it.
void KezTextConsoleModel::scrollToEnd() { scrollTo(contentHeight()); }

void KezTextConsoleModel::scrollInsertionPointIntoView() {
  // The end of the text lies on the last row.
  const double rowBottom = totalRows_ * rowHeight_, rowTop = rowBottom - rowHeight_;
  // If the last row is already fully visible neither test holds and nothing moves. When the view
  // is lower than a single row the second test runs last, so the top of the row wins.
  if (rowBottom > scrollTop_ + viewHeight_) scrollTo(rowBottom - viewHeight_);
  if (rowTop < scrollTop_) scrollTo(rowTop);
}

bool KezTextConsoleModel::isScrolledToBottom() const {
  // The text view is at least as high as its scroll view's visible area.
  double boundsBottom = std::max(contentHeight(), viewHeight_);
  double visibleBottom = scrollTop_ + viewHeight_;
  // The cast drops the fraction, so a gap of less than one unit still counts as the bottom;
  // rounding in the row arithmetic doesn't stop the view from following new text.
  return (long long)std::fabs(visibleBottom - boundsBottom) < 1;
}

// ---- The window

namespace {

// Guards gLiveWindows, which holds every window from the end of create() to the start of its
// destructor. A closed window is still in it.
std::mutex gLiveMutex;
std::set<const void *> gLiveWindows;

/// The platform's default font size, in points.
constexpr double kFontPointSize = 12;
/// Space between the view's left edge and the text, in points.
constexpr double kTextInset = 5;
/// Rows scrolled per wheel step.
constexpr double kRowsPerWheelStep = 3;

}  // namespace

// Drawing data shared by relayout() and drawNow(). Both must use the same face, size and wrap
// width, or the rows that are counted won't be the rows that are drawn. The defaults for size and
// row height stand in when no face is found.
struct KezWindowTextInternal::Layout {
  KezPlatformTextFaceRef face;
  double pixelSize = 12;
  KezPlatformTextMetrics metrics;
  double rowHeight = 15;
  double wrapPixels = 1;
  std::vector<uint8_t> pixels;
};

// Compares addresses only and never reads through the pointer, so it may be asked about a window
// that is already gone. The answer holds on the main thread, where KezWindowText_destroy() deletes
// windows; elsewhere it can be out of date at once.
bool KezWindowTextInternal::isLive(const void *window) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  return gLiveWindows.count(window) != 0;
}

// Returns null without a window system or a platform window. A missing font or drawing context is
// not fatal: the window still exists and takes text, but draws no glyphs or nothing at all.
KezWindowTextInternal *KezWindowTextInternal::create() {
  KezApp_init(true);
  if (!KezApp_isWindowSystemAvailable()) {
    KEZ_LOG("Error: Couldn't open the text console window: no X display is available.");
    return nullptr;
  }
  char *name = KezApp_getName();
  // 400 × 600 points at the origin.
  KezPlatformWindow *platform = KezPlatformWindow::create(KezPlatformRect{0, 0, 400, 600}, name ? name : "");
  free(name);
  if (!platform) return nullptr;

  auto *window = new KezWindowTextInternal;
  window->platform_ = platform;
  window->layout_ = new Layout;
  float scale = KezPlatformWindow::backingScaleFactor();
  window->layout_->pixelSize = kFontPointSize * scale;
  window->layout_->face = KezPlatformText_findFace("monospace");
  if (window->layout_->face) {
    window->layout_->metrics = KezPlatformText_getMetrics(window->layout_->face, window->layout_->pixelSize);
    const auto &m = window->layout_->metrics;
    // Rounded up to whole pixels so rows fall on pixel boundaries: 11.1 + 2.8 + 0 gives 14.
    window->layout_->rowHeight = std::max(1.0, std::ceil(m.ascent + m.descent + m.leading));
  }
  window->context_ = KezGlWindowContext_make(platform->x11Window(), nullptr);
  if (!window->context_)
    KEZ_LOG("Error: Couldn't make a drawing context for the text console window.");
  else  // Presenting never waits for the display: it runs on the main thread.
    KezGlWindowContext_perform(window->context_, [window](KezGlContextObj) {
      KezGlWindowContext_setSwapInterval(window->context_, 0);
    });
  window->installCallbacks();
  window->model_.setRowHeight(window->layout_->rowHeight);
  // Gives the model its view height and row counter, which need the face and the size set above.
  window->relayout();
  {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    gLiveWindows.insert(window);
  }
  return window;
}

KezWindowTextInternal::~KezWindowTextInternal() {
  {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    // Taken out of the set before anything is torn down, so queued draws and character events no
    // longer find this window.
    gLiveWindows.erase(this);
  }
  close();
  // Freed after close(), and not by it: the model's row counter keeps a plain pointer to the
  // layout, and text can still be appended to a closed window.
  delete layout_;
}

// The closures hold a plain `this`, so close() has to remove each of them before the window goes
// away.
void KezWindowTextInternal::installCallbacks() {
  KezPlatformWindowEvents events;
  events.resized = [this] {
    relayout();
    setNeedsDisplay();
  };
  events.needsDisplay = [this] { setNeedsDisplay(); };
  events.focusChanged = [this](bool focused) {
    focused_ = focused;
    setNeedsDisplay();
    if (focused)
      becomeMainWindow();
    else
      resignMainWindow();
  };
  events.leftMouseButton = [this](bool pressed) {
    // A click puts the insertion point back at the end.
    if (pressed && model_.selection().length) {
      model_.setSelection(KezTextConsoleRange{(uint32_t)model_.text().size(), 0});
      setNeedsDisplay();
    }
  };
  events.keyPressed = [this](int key, int mods) { keyPressed(key, mods); };
  platform_->setEvents(std::move(events));
  // GLFW takes a plain function here, which can't carry `this`; charCallback() finds the window
  // again through fromGlfw().
  glfwSetCharCallback(platform_->glfwWindow(), charCallback);
  // The wheel arrives as a pointer event for the application's monitors.
  scrollMonitor_ = KezPlatformWindow::addLocalMonitor(1ull << KezPlatformEvent_ScrollWheel,
                                                       [this](const KezPlatformMouseEvent &event) {
                                                         // A monitor sees the scroll events of the
                                                         // application's other windows too, so those are
                                                         // filtered out.
                                                         if (event.window != platform_ || !std::isfinite(event.deltaY))
                                                           return;
                                                         // A wheel step of +1 with rows of 15 pixels scrolls
                                                         // by -45, towards the start of the text.
                                                         model_.scrollBy(-event.deltaY * kRowsPerWheelStep *
                                                                         model_.rowHeight());
                                                         setNeedsDisplay();
                                                       });
}

KezWindowTextInternal *KezWindowTextInternal::fromGlfw(void *glfwWindow) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  for (const void *live : gLiveWindows) {
    auto *window = const_cast<KezWindowTextInternal *>(static_cast<const KezWindowTextInternal *>(live));
    // A closed window can still be in the set with a null platform_, hence the first test.
    if (window->platform_ && window->platform_->glfwWindow() == glfwWindow) return window;
  }
  return nullptr;
}

void KezWindowTextInternal::charCallback(GLFWwindow *glfw, unsigned int codepoint) {
  KezWindowTextInternal *window = fromGlfw(glfw);
  if (!window || codepoint > 0x10ffff || (codepoint >= 0xd800 && codepoint <= 0xdfff)) return;
  std::u16string s;
  if (codepoint >= 0x10000) {
    s.push_back((char16_t)(0xd800 + ((codepoint - 0x10000) >> 10)));
    s.push_back((char16_t)(0xdc00 + ((codepoint - 0x10000) & 0x3ff)));
  } else {
    s.push_back((char16_t)codepoint);
  }
  // type() returns false when the change is refused, for example while text is selected; then
  // there is nothing to redraw.
  if (window->model_.type(s)) window->setNeedsDisplay();
}

bool KezWindowTextInternal::keyPressed(int key, int mods) {
  // Shortcuts are settled here and never reach the typing cases below.
  if (mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT)) {
    // The menus' items have no target: their actions go to the focused window, this one.
    std::string action = KezWindowMenus_actionForGlfwKey(key, mods);
    return !action.empty() && performAction(action);
  }
  bool changed = false;
  // GLFW reports Enter, Tab and Backspace as keys and not as characters, so they are turned into
  // text here. Printable characters come through charCallback(); handling them here as well would
  // type them twice.
  switch (key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
      changed = model_.type(u"\n");
      break;
    case GLFW_KEY_TAB:
      changed = model_.type(u"\t");
      break;
    case GLFW_KEY_BACKSPACE:
      changed = model_.deleteBackward();
      break;
    case GLFW_KEY_PAGE_UP:
      model_.scrollBy(-model_.viewHeight());
      changed = true;
      break;
    case GLFW_KEY_PAGE_DOWN:
      model_.scrollBy(model_.viewHeight());
      changed = true;
      break;
    default:
      return false;
  }
  if (changed) setNeedsDisplay();
  // True means the key belongs to the console, even when it changed nothing.
  return true;
}

void KezWindowTextInternal::relayout() {
  if (!platform_) return;
  int w = 0, h = 0;
  glfwGetFramebufferSize(platform_->glfwWindow(), &w, &h);
  // An iconified window can report a size of 0; at least one pixel keeps the later arithmetic and
  // the pixel buffer valid.
  pixelWidth_ = std::max(w, 1);
  pixelHeight_ = std::max(h, 1);
  float scale = KezPlatformWindow::backingScaleFactor();
  // Keep the bottom in view across a resize when it was in view.
  bool atBottom = model_.isScrolledToBottom();
  // The inset is taken off on both sides: 400 pixels at scale 1 leave 390 for text.
  layout_->wrapPixels = std::max(1.0, pixelWidth_ - 2 * kTextInset * scale);
  model_.setViewHeight(pixelHeight_);
  Layout *layout = layout_;
  // Setting the counter again is what makes the model recount every paragraph for the new width.
  // The closure captures the layout, which lives as long as the window.
  model_.setRowCounter([layout](std::u16string_view paragraph) -> uint32_t {
    if (paragraph.empty() || !layout->face) return 1;
    std::vector<KezPlatformTextLine> lines;
    if (!KezPlatformText_layout(layout->face, layout->pixelSize, std::u16string(paragraph), 0, layout->wrapPixels,
                                lines))
      return 1;
    return (uint32_t)std::max<size_t>(1, lines.size());
  });
  if (atBottom) model_.scrollToEnd();
}

void KezWindowTextInternal::setNeedsDisplay() {
  // Selection changes also end in a redraw, so this is where the Copy item is kept up to date.
  updateMenuItems();
  // Requests are merged: however many come before the queued block runs, one draw follows.
  if (drawPending_ || !platform_) return;
  drawPending_ = true;
  KezDispatch_async(KezDispatch_getMainQueue(), [this] {
    // The window may have been destroyed while the block waited, so members are touched only after
    // this check.
    if (!isLive(this)) return;
    // Reset before drawing, so a request made during the draw queues another one.
    drawPending_ = false;
    drawNow();
  });
}

void KezWindowTextInternal::drawNow() {
  if (!platform_ || !context_) return;
  const int w = pixelWidth_, h = pixelHeight_;
  auto &pixels = layout_->pixels;
  // The whole image is painted anew each time, so nothing of the last frame needs erasing. The
  // vector is kept in the layout so its memory can be reused.
  pixels.assign((size_t)w * h * 4, 255);  // opaque white

  const float scale = KezPlatformWindow::backingScaleFactor();
  const double rowHeight = layout_->rowHeight;
  const double top = model_.scrollTop();
  const std::u16string &text = model_.text();
  const KezTextConsoleRange selection = model_.selection();
  const float textColor[4] = {0, 0, 0, 1};
  // The caret: one point wide, a row high, at the insertion point.
  const bool showCaret = focused_ && selection.length == 0;
  caretRect_ = PixelRect{};
  KezPlatformTextBitmap bitmap{pixels.data(), w, h};

  auto fillRow = [&](double rowTop, double x0, double x1) {
    // Memory rows run from the top of the view down.
    int y0 = std::max(0, (int)std::floor(rowTop - top)), y1 = std::min(h, (int)std::ceil(rowTop - top + rowHeight));
    int a = std::max(0, (int)std::floor(x0)), b = std::min(w, (int)std::ceil(x1));
    for (int y = y0; y < y1; ++y)
      for (int x = a; x < b; ++x) {
        uint8_t *p = &pixels[((size_t)y * w + x) * 4];
        p[0] = 179, p[1] = 215, p[2] = 255;
      }
  };

  double rowTop = 0;
  for (const auto &paragraph : model_.paragraphs()) {
    double paragraphBottom = rowTop + paragraph.rows * rowHeight;
    // Paragraphs above the view are skipped by their stored row count, without laying them out;
    // the loop stops at the first one below it. Only paragraphs in view cost layout time.
    if (paragraphBottom <= top) {
      rowTop = paragraphBottom;
      continue;
    }
    if (rowTop >= top + h) break;
    std::vector<KezPlatformTextLine> lines;
    if (paragraph.length && layout_->face)
      KezPlatformText_layout(layout_->face, layout_->pixelSize, text.substr(paragraph.location, paragraph.length), 0,
                             layout_->wrapPixels, lines);
    // An empty paragraph still gets one empty line, so the caret and the selected newline have a
    // row to be drawn on.
    if (lines.empty()) lines.emplace_back();
    for (const auto &line : lines) {
      const double x0 = kTextInset * scale;
      // The selection's part of this row (the newline's cell included when selected).
      uint32_t lineStart = paragraph.location + line.location, lineEnd = lineStart + line.length;
      uint32_t selStart = std::max(selection.location, lineStart);
      uint32_t selEnd = std::min(selection.location + selection.length, lineEnd);
      if (selection.length && selStart < selEnd && !line.caretOffsets.empty())
        fillRow(rowTop, x0 + line.caretOffsets[selStart - lineStart], x0 + line.caretOffsets[selEnd - lineStart]);
      // True when the selection runs past the paragraph's end. In "ab\ncd" the selection {1, 3}
      // ends at 4, beyond 2, so a cell is filled after "ab" to show that the newline is included.
      if (selection.length && selection.location + selection.length > paragraph.location + paragraph.length &&
          selection.location <= paragraph.location + paragraph.length && &line == &lines.back()) {
        double end = line.caretOffsets.empty() ? 0 : line.caretOffsets.back();
        fillRow(rowTop, x0 + end, x0 + end + layout_->pixelSize * 0.6);
      }
      const bool lastLine = &line == &lines.back();
      // At a wrap point the same location ends one line and starts the next. The strict comparison
      // puts the caret on the next row; only the last line of a paragraph accepts its own end.
      if (showCaret && selection.location >= lineStart &&
          (selection.location < lineEnd || (lastLine && selection.location == lineEnd))) {
        const size_t offset = selection.location - lineStart;
        const double x = x0 + (offset < line.caretOffsets.size() ? line.caretOffsets[offset] : 0);
        const int cx = std::clamp((int)std::lround(x), 0, std::max(0, w - 1));
        const int cw = std::max(1, (int)std::lround(scale));
        const int y0 = std::max(0, (int)std::floor(rowTop - top));
        const int y1 = std::min(h, (int)std::ceil(rowTop - top + rowHeight));
        for (int y = y0; y < y1; ++y)
          for (int cxi = cx; cxi < std::min(w, cx + cw); ++cxi) {
            uint8_t *p = &pixels[((size_t)y * w + cxi) * 4];
            p[0] = p[1] = p[2] = 0;
          }
        if (y1 > y0) caretRect_ = PixelRect{cx, y0, std::min(w, cx + cw) - cx, y1 - y0};
      }
      if (!line.glyphs.empty()) {
        // The baseline is measured up from the bottom of the bitmap, while rowTop runs down from
        // the top. With h 600, a row 30 below the top of the view and an ascent of 11, it is 559.
        double baseline = h - (rowTop - top + layout_->metrics.ascent);
        const double transform[6] = {1, 0, 0, 1, x0, baseline};
        KezPlatformText_drawLine(layout_->face, layout_->pixelSize, line, transform, false, textColor, bitmap);
      }
      rowTop += rowHeight;
    }
    // Goes back to the stored row count, so a layout that returned another number of lines can't
    // shift the paragraphs after it.
    rowTop = paragraphBottom;
  }

  // The frame replaces what is on screen, hence no blending. Zoom and blending are set back before
  // the swap so later drawing in this context finds them as usual.
  KezGlWindowContext_perform(context_, [&](KezGlContextObj) {
    glViewport(0, 0, w, h);
    glDisable(GL_BLEND);
    // Memory row 0 is the top row: draw downward from the top edge.
    glWindowPos2i(0, h);
    glPixelZoom(1, -1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelZoom(1, 1);
    glEnable(GL_BLEND);
    KezGlWindowContext_swapBuffers(context_);
  });
  ++framesDrawn_;
}

void KezWindowTextInternal::enableTriggers(KezWindowTextTrigger typedLine, KezWindowTextTrigger typedWord,
                                           KezWindowTextTrigger typedCharacter) {
  model_.enableTriggers(typedLine, typedWord, typedCharacter);
}

void KezWindowTextInternal::disableTriggers() { model_.disableTriggers(); }

void KezWindowTextInternal::appendLine(const char *text) {
  if (model_.appendLine(text)) setNeedsDisplay();
}

void KezWindowTextInternal::clear() {
  model_.clear();
  setNeedsDisplay();
}

void KezWindowTextInternal::copyText() {
  // After close() there is no platform window left to own the clipboard call.
  if (!model_.canCopy() || !platform_) return;
  glfwSetClipboardString(platform_->glfwWindow(), model_.selectedTextUtf8().c_str());
}

void KezWindowTextInternal::selectAllText() {
  model_.selectAll();
  setNeedsDisplay();
}

bool KezWindowTextInternal::validateMenuAction(const std::string &action) const {
  if (action == "copyText") return model_.canCopy();
  // Says only that nothing forbids the action; performAction() still returns false for a name it
  // doesn't know.
  return true;
}

bool KezWindowTextInternal::performAction(const std::string &action) {
  if (!validateMenuAction(action)) return false;
  if (action == "copyText")
    copyText();
  else if (action == "selectAllText")
    selectAllText();
  else if (action == "clear")
    clear();
  else
    return false;
  return true;
}

void KezWindowTextInternal::updateMenuItems() {
  // Copy is enabled exactly while something is selected.
  if (editMenuItems_.size() == 3) editMenuItems_[0]->enabled = model_.canCopy();
}

void KezWindowTextInternal::becomeMainWindow() {
  // Without this guard a second focus event would store the console's own menu in oldMenu_, and
  // the earlier one could not be put back.
  if (editMenuInstalled_) return;
  auto item = [](const char *title, const char *action, const char *key) {
    auto menuItem = std::make_shared<KezAppMenuItem>();
    menuItem->title = title;
    menuItem->action = action;
    menuItem->keyEquivalent = key;
    menuItem->modifierMask = KezAppModifierCommand;
    return menuItem;
  };
  auto editMenu = std::make_shared<KezAppMenu>();
  editMenu->title = "Edit";
  editMenuItems_ = {item("Copy", "copyText", "c"), item("Select All", "selectAllText", "a"),
                    item("Clear", "clear", "k")};
  // The menu shares the item objects with editMenuItems_, so enabling Copy in updateMenuItems()
  // shows in the installed menu.
  editMenu->items = editMenuItems_;
  auto topLevel = std::make_shared<KezAppMenuItem>();
  topLevel->title = "Edit";
  topLevel->action = "";
  topLevel->modifierMask = 0;
  topLevel->submenu = editMenu;
  updateMenuItems();
  oldMenu_ = KezApp_setMenuItems({topLevel});
  editMenuInstalled_ = true;
}

// Called on loss of focus and again by close(); the flag makes the second call harmless.
void KezWindowTextInternal::resignMainWindow() {
  if (!editMenuInstalled_) return;
  KezApp_setMenu(oldMenu_);
  oldMenu_.reset();
  editMenuItems_.clear();
  editMenuInstalled_ = false;
}

void KezWindowTextInternal::setAlpha(float alpha) {
  if (platform_) platform_->setOpacity(alpha);
}

void KezWindowTextInternal::show() {
  if (!platform_) return;
  platform_->show();
  platform_->focus();
  setNeedsDisplay();
}

// Takes the window off the screen but leaves the object and its text, which go when the last
// reference is released. A second call does nothing, so the destructor can call it after an
// explicit close.
void KezWindowTextInternal::close() {
  if (!platform_) return;
  resignMainWindow();
  // Every route by which an event could reach this object is cut before the platform window is
  // deleted.
  glfwSetCharCallback(platform_->glfwWindow(), nullptr);
  if (scrollMonitor_) KezPlatformWindow::removeLocalMonitor(scrollMonitor_);
  scrollMonitor_ = 0;
  platform_->setEvents(KezPlatformWindowEvents{});
  // The context was made on the platform window's X window, so it goes first.
  if (context_) KezGlWindowContext_destroy(context_);
  context_ = nullptr;
  delete platform_;
  platform_ = nullptr;
}

// ---- The plain functions

namespace {

KezWindowTextInternal *internal(KezWindowText window) { return static_cast<KezWindowTextInternal *>(window); }

void fade(KezWindowTextInternal *window, float from, float to, std::function<void()> done) {
  KezWindow_fade(window, from, to, std::move(done));
}

}  // namespace

extern "C" {

// Returns null when no window could be made. The window starts with the heap registration below,
// and KezWindowText_destroy() runs when its references are used up.
KezWindowText KezWindowText_make(void) {
  KezCompositionState *state = kezCopyCompositionStateFromThreadLocalStorage();
  KezWindowTextInternal *window = nullptr;
  KezApp_executeOnMainThread([&] {
    // The composition state is thread-local, so the caller's copy is put on the main thread while
    // the window is made there, and taken off again afterwards.
    if (state) kezAddCompositionStateToThreadLocalStorage(state);
    KezApp_init(true);
    window = KezWindowTextInternal::create();
    if (window) {
      // Made transparent before it is shown, so it doesn't flash at full opacity before the fade
      // starts.
      window->setAlpha(0);
      window->show();
      fade(window, 0, 1, nullptr);
    }
    if (state) kezRemoveCompositionStateFromThreadLocalStorage();
  });
  if (state) kezFreeCompositionState(state);
  if (window) KezRegisterF(window, KezWindowText_destroy, __FILE__, __LINE__, __func__, "window");
  return window;
}

void KezWindowText_destroy(void *window) {
  // Deleting closes the platform window, which GLFW requires on the main thread; the last release
  // may come from another one.
  KezApp_executeOnMainThread([window] { delete internal(window); });
}

void KezWindowText_enableTriggers(KezWindowText window, KezWindowTextTrigger typedLine, KezWindowTextTrigger typedWord,
                                  KezWindowTextTrigger typedCharacter) {
  if (!window) return;
  // There is no isLive() check on this path, so the caller must hold a reference for the length of
  // the call.
  KezApp_executeOnMainThread([=] { internal(window)->enableTriggers(typedLine, typedWord, typedCharacter); });
}

void KezWindowText_disableTriggers(KezWindowText window) {
  if (!window) return;
  KezApp_executeOnMainThread([=] { internal(window)->disableTriggers(); });
}

void KezWindowText_appendLine(KezWindowText window, const char *text) {
  if (!window) return;
  // The copy travels with the block and is freed with it.
  auto copy = std::make_shared<std::string>(text ? text : "");
  // Returns before the line is written, so any thread can log without waiting for the main thread.
  // The window isn't retained, so it may be gone by the time the block runs; the line is then
  // dropped.
  KezDispatch_async(KezDispatch_getMainQueue(), [window, copy] {
    if (KezWindowTextInternal::isLive(window)) internal(window)->appendLine(copy->c_str());
  });
}

void KezWindowText_clear(KezWindowText window) {
  if (!window) return;
  KezApp_executeOnMainThread([=] { internal(window)->clear(); });
}

void KezWindowText_close(KezWindowText window) {
  if (!window) return;
  // Keeps the window alive through the fade even if the caller releases it at once. The matching
  // release is in the block that runs when the fade is done.
  KezRetain(window);
  KezApp_executeOnMainThread([window] {
    // The console never enters full screen, so it always fades out.
    fade(internal(window), 1, 0, [window] {
      if (KezWindowTextInternal::isLive(window)) internal(window)->close();
      KezRelease(window);
    });
  });
}

}  // extern "C"
