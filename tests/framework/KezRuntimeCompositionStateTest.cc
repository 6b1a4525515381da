// Composition states and their per-thread stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "KezRuntimeCompositionState.h"

namespace {

// Pushes top and then sub and checks that the copy always describes the state pushed last. An
// empty stack yields null instead of a state, both before the first push and after the last
// removal.
TEST(CompositionState, StackIsPerThreadAndCopiesAreIndependent) {
  int fakeRuntime = 0;
  KezCompositionState *top = kezCreateCompositionState(&fakeRuntime, "");
  KezCompositionState *sub = kezCreateCompositionState(&fakeRuntime, "Sub/Child");
  EXPECT_EQ(nullptr, kezCopyCompositionStateFromThreadLocalStorage());

  kezAddCompositionStateToThreadLocalStorage(top);
  kezAddCompositionStateToThreadLocalStorage(sub);
  KezCompositionState *copy = kezCopyCompositionStateFromThreadLocalStorage();
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(sub, copy);
  EXPECT_STREQ("Sub/Child", copy->compositionIdentifier);
  EXPECT_EQ((void *)&fakeRuntime, (void *)copy->runtimeState);
  kezFreeCompositionState(copy);

  // A new thread sees an empty stack although this thread still has two states on its own.
  std::thread([] { EXPECT_EQ(nullptr, kezCopyCompositionStateFromThreadLocalStorage()); }).join();

  kezRemoveCompositionStateFromThreadLocalStorage();
  copy = kezCopyCompositionStateFromThreadLocalStorage();
  EXPECT_STREQ("", copy->compositionIdentifier);
  free(copy);  // one block: plain free is enough
  kezRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(nullptr, kezCopyCompositionStateFromThreadLocalStorage());
  kezRemoveCompositionStateFromThreadLocalStorage();  // logs an error, does nothing

  // Both states are still readable here after their removal from the stack: removing only takes
  // them off, so the test has to free them itself.
  EXPECT_EQ(1u, kezGetCompositionUniqueIdentifier(top));
  EXPECT_NE(1u, kezGetCompositionUniqueIdentifier(sub));
  kezFreeCompositionState(top);
  kezFreeCompositionState(sub);
}

}  // namespace
