/*
 * Checks how a status code becomes text. A code in the table gives its message; one outside it
 * gives its four bytes as quoted characters if all are printable, and otherwise the decimal
 * number.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KezOsStatus.h"

namespace {

// The returned string belongs to the caller, so it is copied before being freed.
std::string text(int32_t code) {
  char *s = KezOsStatus_getText(code);
  std::string r = s;
  free(s);
  return r;
}

// Texts must match exactly, down to a trailing space. 1633837924 is 0x61626364, which reads as
// 'abcd', while 1090519040 is 0x41000000, whose zero bytes force the decimal form.
TEST(KezOsStatus, Messages) {
  struct Case {
    int32_t code;
    const char *expected;
  } cases[] = {
      {0, "(no error)"},
      {-43, "File not found"},
      {-37, "Bad file name"},
      {1000, "Failure."},
      {1011, "None available."},
      {1684369017, "The function call failed because because access been suspended by the system."},
      {560100710, "Not enough buffer space."},
      {2003332927, "The object doesn't know about the property at the given address."},
      {-67012, ".DS_Store files cannot be a symlink "},
      {-67018, "vetoed"},
      {-67006, "operation was terminated by explicit cancellation"},
      {-10814, "Application not found (e.g., no application claims the file)"},
      {-10660, "The app cannot be run when inside a Trash folder"},
      {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
      // Codes outside the table.
      {1684369018, "'denz'"},
      {1633837924, "'abcd'"},
      {-1, "-1"},
      {1, "1"},
      {1090519040, "1090519040"},
      {1005, "1005"},
      {-67038, "-67038"},
      {INT32_MIN, "-2147483648"},
      {(int32_t)0x7F414141, "2134982977"},  // DEL is not printable
      {(int32_t)0x20414141, "' AAA'"},
  };
  for (auto &c : cases) EXPECT_EQ(text(c.code), c.expected) << c.code;
}

}  // namespace
