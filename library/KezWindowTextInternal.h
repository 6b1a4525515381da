#pragma once
/**
 * KezWindowTextInternal: the text console window, a console-like window that shows lines of
 * text and reports what the user types at its end.
 *
 * - `KezTextConsoleModel` is the window's text: its storage (UTF-16), the selection, the edit
 *   rule (only changes at the end of the text are accepted), the three typing triggers and the
 *   vertical scroll position. It has no window-system state and is used from the main thread.
 * - `KezWindowTextInternal` is the window: a GLFW window on X11 (no client API) with an EGL
 *   window surface of the shared group. It lays the text out with the text engine in a
 *   monospaced face, wrapped at the window's width, paints the visible rows into a bitmap and
 *   shows it, with a caret at the insertion point while it has the keyboard focus. Typed
 *   characters, Return, Backspace, Page Up/Down and the wheel reach the model; typing scrolls
 *   the insertion point into view.
 *   While the window has the focus its Edit menu (Copy, Select All, Clear; Command+C, +A, +K,
 *   where Ctrl stands for Command) is the application's menu bar, and the bar it replaced comes
 *   back when the window loses the focus or closes. The window has no close button: its owner
 *   closes it.
 * - `KezWindowText_*` are the plain functions that node classes use (C linkage). Appending works
 *   from any thread; the other functions do their window work on the main thread and wait for it.
 *
 * Without an X display `KezWindowText_make` logs an "Error:" line and returns NULL; every
 * function accepts NULL and does nothing, so lines appended then are dropped.
 */
#include <stdbool.h>
#include <stdint.h>

#include "KezText.h"

#ifdef __cplusplus
#include "KezApp.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/// The handle of a text console window (registered with the heap under the name "window").
typedef void *KezWindowText;
typedef void (*KezWindowTextTrigger)(KezText);

/// Creates and shows the window (fading in) on the main thread and waits; heap count 0.
/// NULL (logged) when no window can be made.
KezWindowText KezWindowText_make(void);
/// The heap's free function: releases the window on the main thread.
void KezWindowText_destroy(void *window);
/// Stores the three triggers and turns them on (waits for the main thread).
void KezWindowText_enableTriggers(KezWindowText window, KezWindowTextTrigger typedLine, KezWindowTextTrigger typedWord,
                                  KezWindowTextTrigger typedCharacter);
/// Turns the triggers off and forgets them (waits for the main thread).
void KezWindowText_disableTriggers(KezWindowText window);
/// Copies the text (NULL counts as "") and appends it as one line on the main queue; returns at
/// once. Successive lines keep their order.
void KezWindowText_appendLine(KezWindowText window, const char *text);
/// Deletes all the text (waits for the main thread).
void KezWindowText_clear(KezWindowText window);
/// Fades the window out and closes it (waits for the main thread to start the fade; the window
/// object lives on until its heap count reaches 0).
void KezWindowText_close(KezWindowText window);

#ifdef __cplusplus
}

/// A range of UTF-16 units.
struct KezTextConsoleRange {
  uint32_t location = 0;
  uint32_t length = 0;
  bool operator==(const KezTextConsoleRange &) const = default;
};

/// The console's text, selection, edit rule, triggers and scroll position.
class KezTextConsoleModel {
 public:
  /// Rows (at least 1) that a paragraph (its text without the newline) takes at the current width.
  using RowCounter = std::function<uint32_t(std::u16string_view paragraph)>;

  KezTextConsoleModel();

  const std::u16string &text() const { return text_; }
  std::string textUtf8() const;

  // Triggers.
  void enableTriggers(KezWindowTextTrigger typedLine, KezWindowTextTrigger typedWord,
                      KezWindowTextTrigger typedCharacter);
  void disableTriggers();
  bool triggersEnabled() const { return triggersEnabled_; }

  /// The edit rule for a proposed change of `range` to `replacement`: false when the change does
  /// not start at the end of the text; otherwise fires the triggers (when on) and accepts.
  bool shouldChangeText(KezTextConsoleRange range, std::u16string_view replacement);
  /// Asks the edit rule and, when accepted, applies the change (the selection then collapses to
  /// the end). Returns whether the text changed hands.
  bool replace(KezTextConsoleRange range, std::u16string_view replacement);
  /// What a key press proposes: the replacement of the selection, or an insertion at the end.
  /// An accepted change scrolls the insertion point into view, as a text view does while the
  /// user types.
  bool type(std::u16string_view characters);
  /// What Backspace proposes: deleting the selection, or the last code point.
  bool deleteBackward();

  /// Appends the UTF-8 text and a newline, without asking the edit rule; when the view was
  /// scrolled to the bottom it scrolls to the new end. False, with the warning logged, for text
  /// that is not valid UTF-8; NULL counts as "".
  bool appendLine(const char *utf8);
  void clear();

  // Selection.
  KezTextConsoleRange selection() const { return selection_; }
  void setSelection(KezTextConsoleRange range);
  void selectAll();
  /// Whether Copy is enabled.
  bool canCopy() const { return selection_.length > 0; }
  /// The selected text (UTF-8).
  std::string selectedTextUtf8() const;

  // Layout and scrolling, in pixels. Rows are `rowHeight` high; the content is as high as all
  // rows of all paragraphs (a text ending in a newline has an empty last paragraph).
  void setRowCounter(RowCounter counter);  ///< recounts every paragraph
  void setRowHeight(double rowHeight);
  void setViewHeight(double viewHeight);
  double rowHeight() const { return rowHeight_; }
  double viewHeight() const { return viewHeight_; }
  double contentHeight() const;
  double scrollTop() const { return scrollTop_; }
  /// Scrolls to the offset, kept within [0, content height − view height].
  void scrollTo(double top);
  void scrollBy(double delta) { scrollTo(scrollTop_ + delta); }
  void scrollToEnd();
  /// Scrolls as little as needed to show the row of the insertion point: the end of the text,
  /// where every accepted change leaves it.
  void scrollInsertionPointIntoView();
  /// |visible bottom − content bottom|, truncated to an integer, is below 1.
  bool isScrolledToBottom() const;

  /// One paragraph: where its text starts, its length without the newline, its rows.
  struct Paragraph {
    uint32_t location = 0;
    uint32_t length = 0;
    uint32_t rows = 1;
  };
  const std::vector<Paragraph> &paragraphs() const { return paragraphs_; }

 private:
  void fire(KezWindowTextTrigger trigger, std::u16string_view text) const;
  /// Keeps the paragraphs in step after text was added at the end.
  void textAppended(size_t oldLength);
  uint32_t countRows(const Paragraph &paragraph) const;

  std::u16string text_;
  KezTextConsoleRange selection_;
  bool triggersEnabled_ = false;
  KezWindowTextTrigger typedLine_ = nullptr, typedWord_ = nullptr, typedCharacter_ = nullptr;
  std::vector<Paragraph> paragraphs_;
  double totalRows_ = 1;
  RowCounter rowCounter_;
  double rowHeight_ = 1;
  double viewHeight_ = 0;
  double scrollTop_ = 0;
};

/// Whether the character counts as white space or a newline for the word and line triggers.
bool KezTextConsole_isWhitespaceOrNewline(char32_t c);
bool KezTextConsole_isNewline(char32_t c);

class KezPlatformWindow;
typedef struct KezGlWindowContextRecord *KezGlWindowContext;

/// The console window (main thread).
class KezWindowTextInternal {
 public:
  /// The window, shown at alpha 0 (the caller fades it in); NULL when none can be made.
  static KezWindowTextInternal *create();
  ~KezWindowTextInternal();
  static bool isLive(const void *window);

  KezTextConsoleModel &model() { return model_; }
  KezPlatformWindow *platform() const { return platform_; }

  void enableTriggers(KezWindowTextTrigger typedLine, KezWindowTextTrigger typedWord,
                      KezWindowTextTrigger typedCharacter);
  void disableTriggers();
  void appendLine(const char *text);
  void clear();
  void copyText();
  void selectAllText();
  /// Whether a menu action is enabled ("copyText" exactly when there is a selection).
  bool validateMenuAction(const std::string &action) const;
  /// Runs the action ("copyText", "selectAllText", "clear") when it is one of the window's and
  /// enabled; false otherwise.
  bool performAction(const std::string &action);
  /// A key press (GLFW key and modifier bits): the menu bar's key equivalents first, then the
  /// editing and scrolling keys. False when nothing handled it.
  bool keyPressed(int glfwKey, int glfwMods);
  /// Installs the Edit menu as the menu bar and keeps the bar it replaced.
  void becomeMainWindow();
  /// Puts back the bar that the Edit menu replaced (whatever it was, also none).
  void resignMainWindow();
  /// The Edit menu's items while installed (Copy, Select All, Clear), else empty.
  const std::vector<KezAppMenuItemRef> &editMenuItems() const { return editMenuItems_; }

  void setAlpha(float alpha);
  void show();
  /// Closes the platform window (idempotent).
  void close();
  bool isClosed() const { return platform_ == nullptr; }

  /// Lays out and draws now (also done on the main queue after each change).
  void drawNow();
  /// Frames drawn so far.
  uint64_t framesDrawn() const { return framesDrawn_; }

  /// A rectangle of the view in pixels, from its top-left corner, y down.
  struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
  };
  /// Where the last frame drew the caret: at the insertion point while the window has the
  /// keyboard focus and nothing is selected; empty when it drew none (or it lay out of view).
  PixelRect caretRect() const { return caretRect_; }
  bool hasFocus() const { return focused_; }

 private:
  KezWindowTextInternal() = default;
  void setNeedsDisplay();
  void relayout();
  void installCallbacks();
  static KezWindowTextInternal *fromGlfw(void *glfwWindow);
  static void charCallback(struct GLFWwindow *, unsigned int codepoint);
  void updateMenuItems();

  KezTextConsoleModel model_;
  KezPlatformWindow *platform_ = nullptr;
  KezGlWindowContext context_ = nullptr;
  struct Layout;
  Layout *layout_ = nullptr;
  bool drawPending_ = false;
  bool editMenuInstalled_ = false;
  KezAppMenuRef oldMenu_;
  std::vector<KezAppMenuItemRef> editMenuItems_;
  uint64_t scrollMonitor_ = 0;
  uint64_t framesDrawn_ = 0;
  int pixelWidth_ = 0, pixelHeight_ = 0;
  bool focused_ = false;
  PixelRect caretRect_;
};
#endif
